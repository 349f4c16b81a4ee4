#pragma once
// The serial port's error: a code, its text and the system's error number.
#include <stdexcept>
#include <string>

namespace velunor {

class SerialPortException : public std::runtime_error {
public:
    enum Code {
        OpenFailed = 1,
        WriteFailed = 2,
        ReadFailed = 3,
        PurgeFailed = 5,
        SetStateFailed = 7,
        SetTimeoutsFailed = 8,
        SetupFailed = 9,
        RegistryError = 23,
    };

    SerialPortException(int code, int systemError, std::string detail = {});

    int Code() const { return code_; }
    int SystemError() const { return systemError_; }
    // Extra words for the operator (what the system said, the usual cure); may be empty.
    const std::string& Detail() const { return detail_; }

    static std::string CodeText(int code);

private:
    int code_;
    int systemError_;
    std::string detail_;
};

} // namespace velunor

#include "SerialPortException.h"

#include <cstdio>

namespace velunor {

namespace {
std::string Message(int code, int systemError) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " (win error code: %d)", systemError);
    return SerialPortException::CodeText(code) + buf;
}
} // namespace

SerialPortException::SerialPortException(int code, int systemError, std::string detail)
    : std::runtime_error(Message(code, systemError)), code_(code), systemError_(systemError),
      detail_(std::move(detail)) {}

std::string SerialPortException::CodeText(int code) {
    switch (code) {
    case OpenFailed:
        return "Unable to open com port";
    case WriteFailed:
        return "WriteFile function failed";
    case ReadFailed:
        return "ReadFile function failed";
    case PurgeFailed:
        return "PurgeComm function failed";
    case SetStateFailed:
        return "SetCommState function failed";
    case SetTimeoutsFailed:
        return "SetCommTimeouts failed";
    case SetupFailed:
        return "SetupComm function failed";
    case RegistryError:
        return "Registry error";
    default:
        return "Com port error";
    }
}

} // namespace velunor

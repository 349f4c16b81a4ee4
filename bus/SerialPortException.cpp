/*
 * Builds the exception's message once, at construction, from the code's fixed text and the system
 * error number, so what() comes from runtime_error. The extra detail is kept apart and does not
 * enter that message.
 */
#include "SerialPortException.h"

#include <cstdio>
#include <system_error>

namespace velunor {

namespace {
std::string Message(int code, int systemError) {
#ifdef _WIN32
    char buf[64];
    // Code 1 with system error 5 reads "Unable to open com port (win error code: 5)".
    std::snprintf(buf, sizeof buf, " (win error code: %d)", systemError);
    return SerialPortException::CodeText(code) + buf;
#else
    // Elsewhere the number is an errno: say which, with the system's own words for it.
    return SerialPortException::CodeText(code) + " (system error " + std::to_string(systemError) +
           ": " + std::system_category().message(systemError) + ")";
#endif
}
} // namespace

SerialPortException::SerialPortException(int code, int systemError, std::string detail)
    : std::runtime_error(Message(code, systemError)), code_(code), systemError_(systemError),
      detail_(std::move(detail)) {}

// Codes with no case of their own, such as 4 or 6, fall to the generic text.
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

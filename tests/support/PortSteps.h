#pragma once
// Steps the port tests share on every platform: a read that waits for its bytes, and a step's
// failure caught as a value.
#include "bus/SerialPortException.h"
#include "bus/qt/SerialPort.h"

#include <QThread>
#include <cstddef>
#include <optional>

namespace velunor::test {

// Reads until n bytes have come or a generous number of empty reads has passed.
inline Bytes ReadUntil(SerialPort& port, std::size_t n) {
    Bytes out;
    for (int i = 0; i < 200 && out.size() < n; ++i) {
        out += port.Read(n - out.size());
        if (out.size() < n)
            QThread::msleep(5);
    }
    return out;
}

// The port's failure, or nothing when the step went through.
template <typename Step> std::optional<SerialPortException> Failure(Step step) {
    try {
        step();
    } catch (const SerialPortException& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace velunor::test

#pragma once
// The debug log's categories, off unless switched on with QT_LOGGING_RULES:
//   velunor.line    every write to the port and every read that brought bytes
//   velunor.engine  what the engines decide: the transfer engine's sends, retries and
//                   acknowledgements; the polling engine's missed replies, loss of contact and
//                   read-back checks
#include "bus/Seams.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLine)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

// The core's log seam, written to velunor.engine.
class EngineLog : public velunor::ILog {
public:
    bool Enabled() const override;
    void Write(const std::string& text) override;
};

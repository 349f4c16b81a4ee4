#include "DebugLog.h"

// Debug messages are off by default; warnings would still show.
Q_LOGGING_CATEGORY(lcLine, "velunor.line", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEngine, "velunor.engine", QtWarningMsg)

bool EngineLog::Enabled() const {
    return lcEngine().isDebugEnabled();
}

void EngineLog::Write(const std::string& text) {
    qCDebug(lcEngine).noquote() << QString::fromStdString(text);
}

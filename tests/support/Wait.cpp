/*
 * Polls a condition while the event loop keeps running, so queued signals and cross-thread
 * hand-offs are served between checks.
 */
#include "support/Wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace velunor::test {

bool WaitFor(const std::function<bool()>& done, int bound) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > bound)
            return false;
        // Events run for at most 5 ms, and the 2 ms sleep keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

} // namespace velunor::test

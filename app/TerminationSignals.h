#pragma once
// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in the terminal that started the program) end
// the configurator the way closing its main window does: the polling thread stops and closes its
// port, so the port's lock file goes with the program instead of refusing the next user.
#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Blocks both signals in this thread and every thread started after it, so they wait for the
    // event loop instead of killing the process: construct it first thing in main(), before
    // QApplication starts threads of its own. Does nothing where the system has no such signals.
    TerminationSignals();
    ~TerminationSignals() override;

    // Starts delivering them as received(); needs the application object.
    void Watch();

signals:
    void received(int signal);

private:
    void Read();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

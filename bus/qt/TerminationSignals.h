#pragma once
// SIGTERM and SIGINT (a logout, `kill`, Ctrl+C in the terminal that started the program) end a
// program the way its own way out does: the configurator closes its main window, a command-line
// job stops between two requests. Either way the port is closed, so its lock file goes with the
// program instead of refusing the next user.
#include <QObject>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Blocks both signals in this thread and every thread started after it, so they wait for the
    // program to take them instead of killing the process: construct it first thing in main(),
    // before anything starts threads of its own. Does nothing where the system has no such
    // signals.
    TerminationSignals();
    ~TerminationSignals() override;

    // Starts delivering them as received(); needs the application object and an event loop.
    void Watch();

    // For a program without an event loop: the first signal taken so far, or 0. Takes what is
    // waiting without blocking.
    int Received();
    // Waits up to ms milliseconds for a signal, or, when input is a descriptor, for it to become
    // readable. Returns Received().
    int Wait(int ms, int input = -1);

signals:
    void received(int signal);

private:
    void Read();
    // Takes every signal waiting; the first one ever taken is kept.
    void Take();

    int fd_ = -1;
    int first_ = 0;
    QSocketNotifier* notifier_ = nullptr;
};

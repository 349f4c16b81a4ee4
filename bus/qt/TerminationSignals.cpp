/*
 * Turns SIGTERM and SIGINT into events the program reads on its own terms. The constructor blocks
 * both and opens a signalfd for them. Watch hands that descriptor to a QSocketNotifier, so Read
 * emits received() from the event loop, while Received and Wait drain it directly for code without
 * a loop. first_ keeps the earliest signal taken by either path, and later signals never replace
 * it.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>
#include <QThread>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>
#endif

TerminationSignals::TerminationSignals() {
#ifdef Q_OS_LINUX
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    // The signals are blocked before the signalfd is made, because the descriptor only sees
    // blocked signals. If the mask cannot be set, fd_ stays -1.
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0)
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
#endif
}

TerminationSignals::~TerminationSignals() {
    delete notifier_;
#ifdef Q_OS_LINUX
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

void TerminationSignals::Watch() {
    // Without a descriptor there is nothing to watch, and a second call keeps the first notifier.
    if (fd_ < 0 || notifier_)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Read);
}

void TerminationSignals::Read() {
#ifdef Q_OS_LINUX
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so the loop ends as soon as the queue is empty. Every signal
    // is emitted, but only the first is kept.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (first_ == 0)
            first_ = static_cast<int>(info.ssi_signo);
        emit received(static_cast<int>(info.ssi_signo));
    }
#endif
}

void TerminationSignals::Take() {
#ifdef Q_OS_LINUX
    if (fd_ < 0)
        return;
    signalfd_siginfo info{};
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        if (first_ == 0)
            first_ = static_cast<int>(info.ssi_signo);
#endif
}

int TerminationSignals::Received() {
    Take();
    return first_;
}

int TerminationSignals::Wait(int ms, int input) {
#ifdef Q_OS_LINUX
    // Once a signal has been taken, this returns at once instead of waiting again.
    if (first_ == 0) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {input, POLLIN, 0}};
        // A poll interrupted by some other signal is retried with the full ms, so the total wait
        // can run past ms.
        while (::poll(fds, input >= 0 ? 2 : 1, ms) < 0 && errno == EINTR) {
        }
    }
#else
    // No signals to wait for here; input is a terminal read by whoever asked.
    if (input < 0)
        QThread::msleep(static_cast<unsigned long>(ms));
#endif
    return Received();
}

/*
 * On Linux, turns SIGTERM and SIGINT into the received signal. The constructor blocks them and
 * opens a non-blocking signalfd, Watch attaches a notifier to it, and Read drains it. Where the
 * signals are not blocked or Linux is absent, fd_ stays -1 and Watch does nothing.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#ifdef Q_OS_LINUX
#include <csignal>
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
    if (fd_ < 0 || notifier_)
        return;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Read);
}

void TerminationSignals::Read() {
#ifdef Q_OS_LINUX
    signalfd_siginfo info{};
    // Reads until a short or failed read (EAGAIN once empty, because of SFD_NONBLOCK), so one
    // notification emits every queued signal.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
        emit received(static_cast<int>(info.ssi_signo));
#endif
}

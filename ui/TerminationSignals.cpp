#include "ui/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>
#endif

QString TerminationSignals::Name(int signalNumber) {
    switch (signalNumber) {
        case SIGTERM:
            return QStringLiteral("SIGTERM");
        case SIGINT:
            return QStringLiteral("SIGINT");
#ifndef _WIN32
        case SIGHUP:
            return QStringLiteral("SIGHUP");
#endif
    }
    return QStringLiteral("signal %1").arg(signalNumber);
}

#ifndef _WIN32
namespace {

constexpr int kWatched[] = {SIGTERM, SIGINT, SIGHUP};

// The write end of the live object's pipe, for the handler (-1: none). The one
// process-wide hook a signal handler needs; a lock-free atomic, safe to read in
// a handler on any thread.
std::atomic<int> handlerPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction previous[sizeof kWatched / sizeof kWatched[0]];

void OnSignal(int number) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const int pipeEnd = handlerPipe.load();
    if (pipeEnd >= 0) {
        // A full pipe already holds news enough to end the program.
        [[maybe_unused]] const ssize_t written = ::write(pipeEnd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    readEnd = ends[0];
    writeEnd = ends[1];
    handlerPipe = writeEnd;
    notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TerminationSignals::ReadPipe);
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i)
        sigaction(kWatched[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (readEnd < 0) return;
    for (size_t i = 0; i < sizeof kWatched / sizeof kWatched[0]; ++i)
        sigaction(kWatched[i], &previous[i], nullptr);
    handlerPipe = -1;
    ::close(writeEnd);
    ::close(readEnd);
}

void TerminationSignals::ReadPipe() {
    // All read before any is told: a receiver may run an event loop, in which a
    // later signal is read and told in its turn.
    std::vector<int> arrived;
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(readEnd, numbers, sizeof numbers)) > 0)
        arrived.insert(arrived.end(), numbers, numbers + count);
    for (int number : arrived) emit received(number);
}

#else

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}
TerminationSignals::~TerminationSignals() = default;
void TerminationSignals::ReadPipe() {}

#endif

// TerminationSignals turns SIGTERM, SIGINT and SIGHUP (a desktop logging out, a
// script ending the program, Ctrl+C in its terminal) into the Qt signal
// received, emitted on the user-interface thread, so that the window can end as
// closing it does. The process-wide handler only writes the signal's number to a
// pipe (async-signal-safe); a QSocketNotifier on the pipe's other end emits.
//
// Ownership: one object at a time in the process; it installs the handler when
// made and puts the earlier handlers back when destroyed, and owns the pipe.
// Threads: made, used and destroyed on the user-interface thread; the signals
// may arrive on any thread. Where POSIX signals do not exist it does nothing.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

class TerminationSignals : public QObject {
    Q_OBJECT

  public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // True when the handler is installed (false on a failure to make the pipe,
    // or where there are no POSIX signals).
    bool IsWatching() const { return notifier != nullptr; }

    // "SIGTERM", "SIGINT" or "SIGHUP"; "signal N" for another number.
    static QString Name(int signalNumber);

  signals:
    void received(int signalNumber);

  private:
    void ReadPipe();

    int readEnd = -1;
    int writeEnd = -1;
    QSocketNotifier* notifier = nullptr;
};

// EndOfSessionCommands sends the commands a session ends with (zelvane-run's
// --on-stop FILE, the window's --on-stop FILE or ZelvaneOnStop.txt) as a run of
// a response list of its own: after the runs of the table, before the
// disconnect. Its lines are a run's lines ("Sending response command: ...",
// "Response execution complete"), and the observer hears them as a run of no
// event (RunObserver::kNoEvent); the runs of one object are numbered from 0, as
// an event's are, so that a window that ends several sessions with the server
// records each.
//
// Ownership: borrows the client, which must outlive it; owns the list and its
// worker, which its destructor stops and waits for (a run cut short writes its
// stop line first). The observer given to Send must outlive the run.
// Threads: the owner's thread (the window's, or zelvane-run's main thread); the
// run goes on on the list's worker.
#pragma once

#include "client/WirelaceClient.h"
#include "core/ResponseContainer.h"
#include "core/RunObserver.h"

#include <string>
#include <vector>

class EndOfSessionCommands {
  public:
    // fileName names the file the commands were read from, as the log shows it.
    EndOfSessionCommands(VymWirelace::WirelaceClient& client, std::wstring fileName,
                         const std::vector<std::wstring>& commands);
    ~EndOfSessionCommands() = default;
    EndOfSessionCommands(const EndOfSessionCommands&) = delete;
    EndOfSessionCommands& operator=(const EndOfSessionCommands&) = delete;

    // Starts sending the commands, with the NOTICE line "Sending the
    // end-of-session commands of FILE", the run told to observer (nullptr: none).
    // Returns 0 while they go out; -1 when nothing goes out: the server is not
    // connected (a WARNING line says the commands were not sent), there are no
    // commands, or a run is still in progress.
    int Send(RunObserver* observer);
    // True when no run is in progress.
    bool IsDone() const;
    // Cuts the run in progress short: no further command goes out; its stop line
    // is written before this returns. A later Send runs again.
    void Cut();

    const std::wstring& FileName() const { return fileName; }
    int CommandCount() const { return list.GetResponseCount(); }

  private:
    VymWirelace::WirelaceClient& client;
    std::wstring fileName;
    ResponseContainer list;
};

/*
 * Runs a list of commands, filled once in the constructor, as a response run. Send requests the
 * run and returns without waiting for it, and IsDone reads the list's pending-run count. Cut ends
 * a run early.
 */
#include "core/EndOfSessionCommands.h"

#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"

EndOfSessionCommands::EndOfSessionCommands(VymWirelace::WirelaceClient& client,
                                           std::wstring fileName,
                                           const std::vector<std::wstring>& commands)
    : client(client), fileName(std::move(fileName)), list(client) {
    for (const std::wstring& command : commands) list.AddResponse(command);
    list.SetEventString(L"--on-stop");
    list.InitResponseContainer();
}

int EndOfSessionCommands::Send(RunObserver* observer) {
    if (!IsDone()) return -1;
    if (!client.IsConnected()) {
        LogFile::WriteToLog(LOG_WARNING,
                            ComposeMessage(L"The server is not connected; the end-of-session "
                                           L"commands of %s were not sent",
                                           fileName));
        return -1;
    }
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"Sending the end-of-session commands of %s", fileName));
    // Tested after the NOTICE line, so an empty list still logs it but starts no run.
    if (list.GetResponseCount() == 0) return -1;
    // Set before the run is requested, so that the run reports to this observer.
    list.SetRunObserver(observer, RunObserver::kNoEvent);
    list.RequestRun();
    return 0;
}

bool EndOfSessionCommands::IsDone() const {
    return list.GetPendingRuns() == 0;
}

void EndOfSessionCommands::Cut() {
    if (IsDone()) return;
    list.RequestStop();
    // Lifts the stop so that a later Send can run the list again.
    list.ResumeAfterStop();
}

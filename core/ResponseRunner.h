// ResponseRunner carries out the runs of one event's response list: it sends
// each command through the client and takes its reply, pauses for "-delay", and
// tells the log and the run observer every step, in order. Commands that follow
// each other up to the next pause are armed on the client together, so that the
// client's reading thread sends each the moment the reply before it is read; the
// command after a pause is made ready before the pause, so that its end only
// sends. A pause counts from the arrival of the reply before it (or the end of the
// pause before it), and ends on an absolute time.
//
// Threads: SendFirstCommands runs on the thread that reads the records and never
// waits; Run runs on the list's worker, one run at a time; SetRunObserver from any
// thread (a run in progress reports to the observer set last). The list and the
// queue are borrowed and must outlive the runner.
#pragma once

#include "client/WirelaceClient.h"
#include "core/ResponseList.h"
#include "core/RunObserver.h"
#include "core/RunQueue.h"
#include "core/SentCommand.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class ResponseRunner {
  public:
    ResponseRunner(VymWirelace::WirelaceClient& client, const ResponseList& list, RunQueue& queue);
    ResponseRunner(const ResponseRunner&) = delete;
    ResponseRunner& operator=(const ResponseRunner&) = delete;

    void SetRunObserver(RunObserver* runObserver, int eventIndex);
    RunObserver* Observer() const { return observer.load(); }
    int ObservedIndex() const { return observedIndex.load(); }

    // When the list opens with a command: sends it, with the commands right after
    // it armed to follow, and returns it for the worker to take up. Nothing when
    // the list opens otherwise or the command could not leave at once: the worker
    // then starts the run from the top. Never waits.
    std::optional<SentCommand> SendFirstCommands();
    // Carries out run from its first response, or from the one after firstSent.
    void Run(std::uint64_t run, std::optional<SentCommand> firstSent);

    // Most commands armed to follow one another, so that a long list does not
    // delay its first command.
    static constexpr size_t kMaxArmed = 8;

  private:
    // A "-delay" at position, its pause counted from pauseFrom, which it moves on
    // to the pause's end. When the next response is a command, it (with the ones
    // right after it) is made ready on the client before the pause, sent as the
    // pause ends, before the pause's line, and left in next; had the list changed
    // there meanwhile, the commands are taken from it anew. False when the run was
    // stopped during the pause.
    bool ExecuteDelay(const std::vector<std::wstring>& tokens, size_t position,
                      std::chrono::steady_clock::time_point& pauseFrom,
                      std::optional<SentCommand>& next);
    // Sends commands[0] and arms the others to follow it, each linked as the
    // armed command of the one before; the replies are taken by AwaitReply.
    SentCommand BeginSend(const std::vector<std::wstring>& commands, VymWirelace::WriteWait wait);
    // The SentCommand of commands[0], with the others linked to it, from their
    // commands in flight.
    static SentCommand LinkCommands(const std::vector<std::wstring>& commands,
                                    std::vector<VymWirelace::CommandInFlight>& inFlight,
                                    std::uint64_t sendTime);
    // While the run goes on and the response at position is a command (not a
    // pause, and its words parse): sends it and returns it, with the commands
    // right after it armed.
    std::optional<SentCommand> SendNextCommands(size_t position);
    // The "Sending" line and the wait for the reply; ReportReply writes the line
    // with its outcome. Whatever goes out in between does not wait for that line.
    // Afterwards sent.armed is set only when the armed command went out.
    void AwaitReply(SentCommand& sent);
    void ReportReply(const SentCommand& sent);
    // Sleeps until deadline unless stopped first; false when stopped.
    bool Pause(std::chrono::steady_clock::time_point deadline);
    // position: the first response of the list that was not carried out to its end.
    void LogStoppedRun(size_t position) const;
    void LogCompleteRun() const;

    VymWirelace::WirelaceClient& client;
    const ResponseList& list;
    RunQueue& queue;
    std::atomic<RunObserver*> observer{nullptr};
    std::atomic<int> observedIndex{0};
    std::uint64_t currentRun = 0;  // worker only: the run in progress
    // The matching thread's own: the commands it copies, their storage reused.
    std::vector<std::wstring> firstCommands;
};

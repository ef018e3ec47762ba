// ServerConnection is the link to the acquisition server that the window and
// zelvane-run share: connecting (announcing "Zelvane" and finding the first
// object of type "EventAcqEnt"), opening and closing that object's event stream,
// disconnecting, and what follows a connection the server ended: one ERROR line,
// the dropped runs, and, when it was monitoring, a retry every second until the
// stream is open again. It writes the log lines and shows the boxes of those
// steps; its owner shows the states (titles, captions).
//
// Ownership: borrows the client and the event table, which must outlive it. It
// registers itself as the client's connection-lost callback, and the event table
// as its events-missed callback, and removes both in its destructor, which also
// ends and joins the retries.
//
// Threads: every operation runs on the owner's thread (the window's user-
// interface thread, or zelvane-run's main thread). The two handlers are called on
// other threads (the lost handler on the client library's, the resumed handler on
// the retry thread); each must pass the news to the owner's thread, which then
// calls ConnectionLost or FinishReconnect. Retry attempts never block the owner:
// they run on a thread of their own, and ending them does not wait for one that
// is in progress (the next Connect or the destructor does). PublishedState and
// Reconnections alone are safe from any thread: they are atomics the owner's
// steps write, for readers such as the metrics served to Prometheus.
#pragma once

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ServerConnection {
  public:
    using LostHandler = std::function<void(const std::wstring& reason)>;
    using ResumedHandler = std::function<void()>;

    // The connection's state as the others see it.
    enum class State { Disconnected, Connected, Monitoring, Reconnecting };

    // What ConnectionLost made of a loss.
    enum class LossOutcome {
        Ignored,       // not connected any more (the owner disconnected first)
        Disconnected,  // it was only connected: now Disconnected
        Reconnecting,  // it was monitoring: retrying every second
    };

    ServerConnection(VymWirelace::WirelaceClient& client, EventProcessor& eventTable);
    virtual ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Set before the first Connect.
    void SetLostHandler(LostHandler handler);
    void SetResumedHandler(ResumedHandler handler);
    // Off: a loss while monitoring ends in Disconnected too, without retries.
    void SetRetries(bool on) { retries = on; }

    // Connects to serverName ("host" or "host:port"), announces the application
    // and discovers the event object. Returns -1 after the box "Connection Failed,
    // Please check log file for details" (nothing changed); 0 when connected, also
    // when discovery failed (its box shown) or found no event object.
    int Connect(const std::wstring& name);
    // Opens the event object's stream. 0, or -1 after its ERROR line.
    int StartMonitoring();
    // Closes the stream and drops the runs not yet started. 0, or -1 after its
    // ERROR line (monitoring stays on).
    int StopMonitoring();
    // Closes the connection and drops the runs not yet started; the owner stops
    // monitoring first. While retrying (also through
    // StopMonitoring), ends the retries and leaves connected and monitoring off, with two NOTICE
    // lines (the retries ended, monitoring turned off) and the observer told of the end.
    void Disconnect();

    // For an owner ending its session when StopMonitoring failed (the server
    // stopped answering): monitoring off without closing the stream, with its
    // NOTICE line and the observer told, so that the session's end is recorded.
    void GiveUpMonitoring();

    // The owner's half of the lost handler: the ERROR line naming the server and
    // the reason, the dropped runs, then Disconnected or the retries.
    LossOutcome ConnectionLost(const std::wstring& reason);
    // The owner's half of the resumed handler: true when monitoring is on again
    // (with its NOTICE line), false when the retries had been ended meanwhile, or
    // when the connection they made has ended already (its loss came while still
    // retrying and was set aside): then it writes the loss's ERROR line, drops
    // the runs counted meanwhile and retries again.
    bool FinishReconnect();
    // The box the owner shows after a loss left it Disconnected (once its own
    // state shows Disconnected): "Connection to Server Lost, Please check log
    // file for details".
    static void ShowConnectionLostBox();

    bool IsConnected() const { return connected; }
    bool IsMonitoring() const { return monitoring; }
    bool IsReconnecting() const { return reconnecting; }
    const std::wstring& ServerName() const { return serverName; }
    const std::wstring& EventObjectName() const { return eventObjectName; }

    // Safe from any thread: the state the owner's last step left, and how often
    // the retries have restored monitoring.
    State PublishedState() const { return publishedState.load(std::memory_order_relaxed); }
    std::uint64_t Reconnections() const { return reconnections.load(std::memory_order_relaxed); }

  private:
    static void OnClientConnectionLost(void* context, const wchar_t* reason);
    // Discovery into names and types; the first "EventAcqEnt" goes to found.
    bool Discover(std::vector<std::wstring>& names, std::vector<std::wstring>& types,
                  std::wstring& found);
    void NotifyMonitoring(bool on);
    // Makes the state of connected, monitoring and reconnecting the published one.
    void PublishState();
    void StartRetries();
    // Ends the retries; waitForThread: also join the retry thread.
    void EndRetries(bool waitForThread);
    void RetryLoop();
    // One attempt: connect, announce, discover, open the stream.
    bool TryReconnect();

    VymWirelace::WirelaceClient& client;
    EventProcessor& eventTable;
    LostHandler lostHandler;
    ResumedHandler resumedHandler;

    // Owner's thread only.
    bool connected = false;
    bool monitoring = false;
    bool reconnecting = false;
    bool retries = true;
    std::wstring serverName;
    std::wstring eventObjectName;
    std::wstring lossWhileRetrying;  // the last reason ConnectionLost set aside

    // Written by the owner's thread, read from any.
    std::atomic<State> publishedState{State::Disconnected};
    std::atomic<std::uint64_t> reconnections{0};

    // The retries. retryServer and retryObject are copies the retry thread reads;
    // they are set before it starts. retryLock guards retryEnded.
    std::thread retryThread;
    std::wstring retryServer;
    std::wstring retryObject;
    std::mutex retryLock;
    std::condition_variable retryWake;
    bool retryEnded = false;  // guarded by retryLock
};

/*
 * Connects to the server, opens and closes the stream of its event object, and brings both back
 * after a loss. The flags connected, monitoring and reconnecting hold the state, and PublishState
 * boils them down to one atomic value. When ConnectionLost finds monitoring on and retries
 * allowed, it starts RetryLoop on a thread of its own, which works on copies of the names and
 * reports success through resumedHandler. FinishReconnect then joins that thread and takes over
 * its result, so the retry thread itself never changes the flags.
 */
#include "core/ServerConnection.h"

#include "client/WirelaceWrappers.h"
#include "core/EventCallback.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"
#include "logging/MessageBox.h"

#include <chrono>

namespace {

constexpr const wchar_t* kEventObjectType = L"EventAcqEnt";
constexpr const wchar_t* kApplicationName = L"Zelvane";
constexpr std::chrono::seconds kRetryInterval{1};

}  // namespace

ServerConnection::ServerConnection(VymWirelace::WirelaceClient& client, EventProcessor& eventTable)
    : client(client), eventTable(eventTable), serverName(L"localhost") {
    client.SetConnectionLostCallback(&ServerConnection::OnClientConnectionLost, this);
    // The context here is the event table, not this object: news of missed events goes straight to
    // the table.
    client.SetEventsMissedCallback(&EventsMissedCallback, &eventTable);
}

ServerConnection::~ServerConnection() {
    // Once this returns the lost callback is not running and will not run again.
    client.SetConnectionLostCallback(nullptr, nullptr);
    client.SetEventsMissedCallback(nullptr, nullptr);
    // Waits for the thread, since destroying a std::thread that is still joinable ends the
    // process.
    EndRetries(true);
}

void ServerConnection::SetLostHandler(LostHandler handler) {
    lostHandler = std::move(handler);
}

// To be set before retries can start: RetryLoop reads the handler on its own thread without a
// lock.
void ServerConnection::SetResumedHandler(ResumedHandler handler) {
    resumedHandler = std::move(handler);
}

void ServerConnection::OnClientConnectionLost(void* context, const wchar_t* reason) {
    auto* self = static_cast<ServerConnection*>(context);
    // A null reason becomes an empty string, because std::wstring must not be built from a null
    // pointer.
    if (self->lostHandler) self->lostHandler(reason ? std::wstring(reason) : std::wstring());
}

// ---------------------------------------------------------------------------
// The operator's steps

int ServerConnection::Connect(const std::wstring& name) {
    // Must come before serverName changes and the client connects, so that no old attempt uses the
    // client at the same time.
    EndRetries(true);  // a retry thread ended earlier may still be finishing its attempt
    serverName = name;
    if (!client.ConnectToServer(serverName.c_str(), true)) {
        MessageBox::ShowStandard(L"Connection Failed, Please check log file for details");
        return -1;
    }
    connected = true;
    PublishState();
    client.SetApplicationName(kApplicationName);
    std::vector<std::wstring> objectNames, objectTypes;
    std::wstring found;
    // A failed lookup does not fail Connect: the connection stays up, 0 is returned and
    // eventObjectName keeps its earlier value, as it does when no object of the type is found.
    if (!Discover(objectNames, objectTypes, found)) {
        MessageBox::ShowStandard(L"Retrieval of Tarsion Objects and Types was Failed");
    } else if (!found.empty()) {
        eventObjectName = found;
    }
    return 0;
}

// Returns false only when the lists could not be read. True with found left empty means that no
// object has the event type; with several of them, the first wins.
bool ServerConnection::Discover(std::vector<std::wstring>& names, std::vector<std::wstring>& types,
                                std::wstring& found) {
    if (!GetDASObjectsAndTypes(client, names, types)) return false;
    for (size_t i = 0; i < types.size() && i < names.size(); ++i) {
        if (types[i] == kEventObjectType) {
            found = names[i];
            break;
        }
    }
    return true;
}

int ServerConnection::StartMonitoring() {
    if (!client.OpenStream(eventObjectName.c_str())) {
        LogFile::WriteToLog(LOG_ERROR,
                            ComposeMessage(L"Error opening stream for event object(%s), please see "
                                           L"the Wirelace log file for more details",
                                           eventObjectName));
        return -1;
    }
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned on.");
    monitoring = true;
    PublishState();
    NotifyMonitoring(true);
    return 0;
}

int ServerConnection::StopMonitoring() {
    // While retrying there is no stream of ours to close, so stopping means ending the retries and
    // the connection with them.
    if (reconnecting) {
        Disconnect();
        return 0;
    }
    // If the stream does not close, monitoring stays on and the pending runs are kept.
    if (!client.CloseStream(eventObjectName.c_str())) {
        LogFile::WriteToLog(LOG_ERROR,
                            ComposeMessage(L"Error closing stream for event object(%s), please see "
                                           L"the Wirelace log file for more details",
                                           eventObjectName));
        return -1;
    }
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned off.");
    monitoring = false;
    PublishState();
    // No record arrives after CloseStream: what is counted now is all there is.
    eventTable.DropPendingRuns(DropReason::Stop);
    NotifyMonitoring(false);
    return 0;
}

void ServerConnection::Disconnect() {
    // Remembered because the flag is cleared below, while the log lines and the observer's news
    // come last.
    const bool wasReconnecting = reconnecting;
    // Ends the retries without waiting; the disconnect below cuts short an
    // attempt in progress, and the thread disconnects again if it got through.
    EndRetries(false);
    client.DisconnectFromServer();
    connected = false;
    if (wasReconnecting) {
        reconnecting = false;
        monitoring = false;
    }
    PublishState();
    eventTable.DropPendingRuns(DropReason::Disconnect);
    if (wasReconnecting) {
        LogFile::WriteToLog(LOG_NOTICE,
                            ComposeMessage(L"Reconnecting to server(%s) was ended, disconnected "
                                           L"from the server.",
                                           serverName));
        // The operator's stop or disconnect ends monitoring as surely as a stop
        // with the server there does.
        LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned off.");
        NotifyMonitoring(false);
    }
}

// Turns monitoring off in the flags, the log and for the observer; it makes no call to the client
// and drops no runs. A second call does nothing.
void ServerConnection::GiveUpMonitoring() {
    if (!monitoring) return;
    monitoring = false;
    PublishState();
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned off.");
    NotifyMonitoring(false);
}

void ServerConnection::PublishState() {
    State state = State::Connected;
    // Tested first because connected and monitoring both stay true during the retries; in another
    // order the state would read Monitoring.
    if (reconnecting)
        state = State::Reconnecting;
    else if (!connected)
        state = State::Disconnected;
    else if (monitoring)
        state = State::Monitoring;
    publishedState.store(state, std::memory_order_relaxed);
}

void ServerConnection::NotifyMonitoring(bool on) {
    // Reported before the observer hears of the end, so that the missed events still fall within
    // the monitoring they belong to.
    if (!on) eventTable.ReportMissedEvents();
    if (RunObserver* observer = eventTable.GetRunObserver())
        observer->OnMonitoring(on, RunObserver::Now());
}

// ---------------------------------------------------------------------------
// A connection the server ended, and the retries

ServerConnection::LossOutcome ServerConnection::ConnectionLost(const std::wstring& reason) {
    // While retrying, the loss is that of a connection an attempt made: one that
    // failed (the retries go on), or the one that got through, whose news may
    // still be on its way. FinishReconnect tells them apart.
    if (connected && reconnecting) lossWhileRetrying = reason;
    if (!connected || reconnecting) return LossOutcome::Ignored;
    LogFile::WriteToLog(LOG_ERROR,
                        ComposeMessage(L"Connection to server(%s) lost: %s", serverName, reason));
    eventTable.DropPendingRuns(DropReason::Lost);
    if (monitoring) NotifyMonitoring(false);
    // monitoring stays true through the retries, so FinishReconnect has only to clear
    // reconnecting.
    if (monitoring && retries) {
        reconnecting = true;
        PublishState();
        StartRetries();
        return LossOutcome::Reconnecting;
    }
    client.DisconnectFromServer();
    connected = false;
    monitoring = false;
    PublishState();
    return LossOutcome::Disconnected;
}

void ServerConnection::ShowConnectionLostBox() {
    MessageBox::ShowStandard(L"Connection to Server Lost, Please check log file for details");
}

bool ServerConnection::FinishReconnect() {
    if (retryThread.joinable()) retryThread.join();  // it has posted its news and ends
    // The operator disconnected after the news was posted: nothing is left to resume.
    if (!reconnecting) return false;
    // The attempt got through, but its connection ended before this call. reconnecting stays true
    // and a new round of retries starts.
    if (!client.IsConnected()) {
        // Read before StartRetries, which clears it. It is empty when the news of the loss has not
        // come in yet.
        const std::wstring reason =
            lossWhileRetrying.empty() ? std::wstring(L"the connection ended") : lossWhileRetrying;
        LogFile::WriteToLog(
            LOG_ERROR, ComposeMessage(L"Connection to server(%s) lost: %s", serverName, reason));
        eventTable.DropPendingRuns(DropReason::Lost);
        StartRetries();
        return false;
    }
    reconnecting = false;
    reconnections.fetch_add(1, std::memory_order_relaxed);
    PublishState();
    // The attempt may have found the event object under another name; with the thread joined, its
    // copy can be read without a lock.
    eventObjectName = retryObject;
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"Connection to server(%s) restored, events monitoring has "
                                       L"been resumed.",
                                       serverName));
    NotifyMonitoring(true);
    return true;
}

void ServerConnection::StartRetries() {
    if (retryThread.joinable()) retryThread.join();
    // Copies for the retry thread, made before it starts, so that it never reads the names the
    // owner's calls may change.
    retryServer = serverName;
    retryObject = eventObjectName;
    lossWhileRetrying.clear();
    {
        std::lock_guard guard(retryLock);
        retryEnded = false;
    }
    retryThread = std::thread(&ServerConnection::RetryLoop, this);
}

void ServerConnection::EndRetries(bool waitForThread) {
    {
        std::lock_guard guard(retryLock);
        retryEnded = true;
    }
    retryWake.notify_all();
    if (waitForThread && retryThread.joinable()) retryThread.join();
}

void ServerConnection::RetryLoop() {
    for (;;) {
        {
            std::unique_lock guard(retryLock);
            // Waits before every attempt, the first included: an attempt that fails after 3
            // seconds is followed by the next one 1 second later. The predicate also catches an
            // end set before the wait began.
            if (retryWake.wait_for(guard, kRetryInterval, [this] { return retryEnded; })) return;
        }
        // Runs without retryLock, so EndRetries can set its flag during a long attempt.
        if (!TryReconnect()) continue;
        {
            std::lock_guard guard(retryLock);
            // Disconnect sets retryEnded before it disconnects the client. An end seen here is
            // dealt with below; one set later is followed by Disconnect's own call.
            if (!retryEnded) break;
        }
        client.DisconnectFromServer();  // ended while this attempt got through
        return;
    }
    // Called on the retry thread, so the handler may only pass the news on: FinishReconnect called
    // from here would make the thread join itself.
    if (resumedHandler) resumedHandler();
}

bool ServerConnection::TryReconnect() {
    if (!client.ConnectToServer(retryServer.c_str(), true)) return false;
    client.SetApplicationName(kApplicationName);
    std::vector<std::wstring> names, types;
    std::wstring found;
    // If the lookup fails or finds nothing, the object name known so far is tried.
    if (Discover(names, types, found) && !found.empty()) retryObject = found;
    if (client.OpenStream(retryObject.c_str())) return true;
    // A connection without its stream counts as a failed attempt and is closed, so that the next
    // one starts afresh.
    client.DisconnectFromServer();
    return false;
}

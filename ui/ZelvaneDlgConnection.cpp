// The main window's link to the acquisition server: the Connect and monitoring
// buttons, and the connection's states, shown in the title, the captions and the
// panel. The steps themselves (and their log lines and boxes) are the
// ServerConnection's, shared with zelvane-run; each of the window's transitions
// runs one step and, when it succeeded, shows the state it led to. The end of a
// session with the server (Disconnect, closing) is here too.
#include "ui/ZelvaneDlg.h"

#include "core/EndOfSessionCommands.h"
#include "ui/EventListView.h"
#include "ui/QtText.h"
#include "ui/SafeFocus.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

namespace {

using ConnectionState = ZelvaneDlg::ConnectionState;

ConnectionState StateOf(const ServerConnection& connection) {
    if (connection.IsReconnecting()) return ConnectionState::Reconnecting;
    if (connection.IsConnected())
        return connection.IsMonitoring() ? ConnectionState::Monitoring : ConnectionState::Connected;
    return connection.IsMonitoring() ? ConnectionState::StreamLeftOpen
                                     : ConnectionState::Disconnected;
}

// The connection is up: the server field is locked, button 1021 disconnects and
// button 1022 is enabled.
bool IsUp(ConnectionState state) {
    return state == ConnectionState::Connected || state == ConnectionState::Monitoring ||
           state == ConnectionState::Reconnecting;
}

// The event stream is open: button 1022 stops it, and the editing panel and the
// buttons 1009, 1023 and 1024 are locked.
bool IsStreamOpen(ConnectionState state) {
    return state == ConnectionState::Monitoring || state == ConnectionState::Reconnecting ||
           state == ConnectionState::StreamLeftOpen;
}

const wchar_t* TitlePattern(ConnectionState state) {
    switch (state) {
        case ConnectionState::Disconnected:
        case ConnectionState::StreamLeftOpen:
            return L"Zelvane %s - Disconnected from Server";
        case ConnectionState::Connected:
            return L"Zelvane %s - Connected to Server";
        case ConnectionState::Monitoring:
            return L"Zelvane %s - Connected to Server: Monitoring Events";
        case ConnectionState::Reconnecting:
            return L"Zelvane %s - Reconnecting to Server";
    }
    return L"Zelvane %s - Disconnected from Server";
}

}  // namespace

void ZelvaneDlg::ConnectServerConnection() {
    // Both arrive on other threads; the window hears them queued, in order.
    connection.SetLostHandler([this](const std::wstring& reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { OnConnectionLost(reason); }, Qt::QueuedConnection);
    });
    connection.SetResumedHandler([this] {
        QMetaObject::invokeMethod(this, &ZelvaneDlg::OnMonitoringResumed, Qt::QueuedConnection);
    });
}

bool ZelvaneDlg::IsConnected() const {
    return IsUp(state);
}

bool ZelvaneDlg::IsMonitoring() const {
    return IsStreamOpen(state);
}

// ---------------------------------------------------------------------------
// The operator's transitions

void ZelvaneDlg::OnConnect() {
    if (endingSession) return;
    if (IsConnected()) {
        Disconnect();
    } else {
        Connect();
    }
}

void ZelvaneDlg::OnStartMonitoring() {
    if (endingSession) return;
    if (IsMonitoring()) {
        StopMonitoring();
    } else {
        StartMonitoring();
    }
}

void ZelvaneDlg::Connect() {
    ShowStateAfter(connection.Connect(serverField->text().toStdWString()));
    PublishLabels();
}

void ZelvaneDlg::Disconnect() {
    EndSession(DropReason::Disconnect, false);
}

void ZelvaneDlg::StartMonitoring() {
    // Every event's counters are made now rather than on its first match.
    statistics.Reserve(eventTable.GetEventCount());
    PublishLabels();
    ShowStateAfter(connection.StartMonitoring());
}

int ZelvaneDlg::ServeMetrics(const MetricsAddress& address) {
    PublishLabels();
    std::string error;
    return metrics.Start(address, error);
}

void ZelvaneDlg::PublishLabels() {
    metrics.Labels().SetEvents(eventTable);
    metrics.Labels().SetSetup(setupPath);
    metrics.Labels().SetServer(connection.ServerName());
}

// During the retries this ends them and disconnects.
void ZelvaneDlg::StopMonitoring() {
    ShowStateAfter(connection.StopMonitoring());
}

// ---------------------------------------------------------------------------
// The end of a session with the server

void ZelvaneDlg::EndSession(DropReason reason, bool closing) {
    if (endingSession) return;
    endingSession = true;
    const bool hadServer = IsConnected();
    // Monitoring stops first (the retries need no stop: the disconnect ends them).
    // On Disconnect a stop that fails leaves the stream open, and the disconnect
    // still goes on; closing gives monitoring up all the same.
    if (closing) {
        connection.EndMonitoring(reason);
        ShowConnectionState();
    } else if (state == ConnectionState::Monitoring) {
        ShowStateAfter(connection.StopMonitoring(reason));
    }
    LetRunsFinish();
    if (hadServer) SendOnStopCommands();
    if (connection.IsConnected()) connection.Disconnect();
    ShowConnectionState();
    endingSession = false;
    // A close asked for while this end waited comes now.
    if (closeAfterEnd && !closing) QTimer::singleShot(0, this, [this] { close(); });
}

void ZelvaneDlg::LetRunsFinish() {
    if (eventTable.GetBusyEventCount() == 0) return;
    // Without a connection a run has nothing left to do but fail its commands.
    if (client.IsConnected() && endGrace.count() > 0) {
        EndWaitWindow().Wait(
            [this] { return eventTable.GetBusyEventCount() == 0; },
            [this](std::optional<std::chrono::seconds> left) {
                const int runs = eventTable.GetBusyEventCount();
                return QStringLiteral(
                           "Waiting for %1 run%2 under way to finish, at most %3 s "
                           "more.\n\nStop Now ends %4 at once.")
                    .arg(runs)
                    .arg(runs == 1 ? "" : "s")
                    .arg(left ? left->count() : 0)
                    .arg(runs == 1 ? "it" : "them");
            },
            endGrace);
    }
    // What still runs is cut short, each run with its NOTICE line.
    eventTable.StopRunsInProgress();
}

void ZelvaneDlg::SendOnStopCommands() {
    if (!onStopCommands) return;
    if (onStopCommands->Send(eventTable.GetRunObserver()) != 0) return;
    const EndWaitDialog::Outcome outcome = EndWaitWindow().Wait(
        [this] { return onStopCommands->IsDone(); },
        [this](std::optional<std::chrono::seconds>) {
            return QStringLiteral(
                       "Sending the end-of-session commands of %1.\n\nStop Now "
                       "sends no more of them.")
                .arg(Q(onStopCommands->FileName()));
        },
        std::nullopt);
    if (outcome != EndWaitDialog::Outcome::Done) onStopCommands->Cut();
}

EndWaitDialog& ZelvaneDlg::EndWaitWindow() {
    if (!endWait) endWait = new EndWaitDialog(this);
    return *endWait;
}

void ZelvaneDlg::ShowStateAfter(int stepStatus) {
    // A step that failed has reported itself (a log line or a box) and changed
    // nothing.
    if (stepStatus == 0) ShowConnectionState();
}

// ---------------------------------------------------------------------------
// A connection the server ended, and the retries

void ZelvaneDlg::OnConnectionLost(const std::wstring& reason) {
    const ServerConnection::LossOutcome outcome = connection.ConnectionLost(reason);
    if (outcome == ServerConnection::LossOutcome::Ignored) return;
    ShowConnectionState();
    if (outcome == ServerConnection::LossOutcome::Disconnected)
        ServerConnection::ShowConnectionLostBox();
}

void ZelvaneDlg::OnMonitoringResumed() {
    if (connection.FinishReconnect()) ShowConnectionState();
}

// ---------------------------------------------------------------------------
// What the window shows

// The window takes the connection's state into the server field, the captions,
// the buttons and the title; the editing panel follows when the stream opened or
// closed.
void ZelvaneDlg::ShowConnectionState() {
    // Button 1022, disabled by a Stop during the retries, may hold the focus.
    const SafeFocus keepFocus(*this, *eventList);
    const bool wasStreamOpen = IsStreamOpen(state);
    state = StateOf(connection);
    const bool up = IsUp(state);
    const bool streamOpen = IsStreamOpen(state);

    serverField->setEnabled(!up);
    connectButton->setText(up ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    monitoringButton->setText(streamOpen ? QStringLiteral("Stop Monitoring Events")
                                         : QStringLiteral("Start Monitoring Events"));
    monitoringButton->setEnabled(up);
    addEventButton->setEnabled(!streamOpen);
    openFileButton->setEnabled(!streamOpen);
    saveFileButton->setEnabled(!streamOpen);
    SetTitle(TitlePattern(state));

    if (streamOpen != wasStreamOpen) UpdateEventControls();
}

// The main window's link to the acquisition server: the Connect and monitoring
// buttons, and the connection's states, shown in the title, the captions and the
// panel. The steps themselves (and their log lines and boxes) are the
// ServerConnection's, shared with zelvane-run; each of the window's transitions
// runs one step and, when it succeeded, shows the state it led to.
#include "ui/ZelvaneDlg.h"

#include "ui/EventListView.h"
#include "ui/SafeFocus.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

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
    if (IsConnected()) {
        Disconnect();
    } else {
        Connect();
    }
}

void ZelvaneDlg::OnStartMonitoring() {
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
    // Monitoring stops first (the retries need no stop: the disconnect ends them).
    // A stop that fails leaves the stream open, and the disconnect still goes on.
    if (state == ConnectionState::Monitoring) StopMonitoring();
    connection.Disconnect();
    ShowConnectionState();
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

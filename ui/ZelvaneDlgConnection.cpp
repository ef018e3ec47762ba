// The main window's link to the acquisition server: the Connect and monitoring
// buttons, the three connection states (Disconnected, Connected, Monitoring) and
// the retries after a lost connection, shown in the title, the captions and the
// panel. The steps themselves (and their log lines and boxes) are the
// ServerConnection's, shared with zelvane-run.
#include "ui/ZelvaneDlg.h"

#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

void ZelvaneDlg::connectServerConnection() {
    // Both arrive on other threads; the window hears them queued, in order.
    connection.SetLostHandler([this](const std::wstring& reason) {
        QMetaObject::invokeMethod(
            this, [this, reason] { OnConnectionLost(reason); }, Qt::QueuedConnection);
    });
    connection.SetResumedHandler([this] {
        QMetaObject::invokeMethod(this, &ZelvaneDlg::OnMonitoringResumed, Qt::QueuedConnection);
    });
}

void ZelvaneDlg::OnConnect() {
    if (connected) {
        if (monitoring && !connection.IsReconnecting()) StopMonitoring();
        connection.Disconnect();  // also ends the retries
        ShowConnectionState();
        return;
    }
    if (connection.Connect(serverField->text().toStdWString()) != 0) return;
    ShowConnectionState();
}

void ZelvaneDlg::OnStartMonitoring() {
    if (monitoring) {
        StopMonitoring();
    } else {
        StartMonitoring();
    }
}

void ZelvaneDlg::StartMonitoring() {
    if (connection.StartMonitoring() != 0) return;
    ShowConnectionState();
}

void ZelvaneDlg::StopMonitoring() {
    // During the retries this ends them and disconnects.
    if (connection.StopMonitoring() != 0) return;
    ShowConnectionState();
}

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

// The controls and the title follow the connection's state. A Disconnect whose
// stream could not be closed leaves monitoring set: the panel then stays locked
// and button 1022 keeps "Stop Monitoring Events" (disabled until the next Connect).
void ZelvaneDlg::ShowConnectionState() {
    const bool monitoringChanged = monitoring != connection.IsMonitoring();
    connected = connection.IsConnected();
    monitoring = connection.IsMonitoring();

    serverField->setEnabled(!connected);
    connectButton->setText(connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
    monitoringButton->setText(monitoring ? QStringLiteral("Stop Monitoring Events")
                                         : QStringLiteral("Start Monitoring Events"));
    monitoringButton->setEnabled(connected);
    addEventButton->setEnabled(!monitoring);
    openFileButton->setEnabled(!monitoring);
    saveFileButton->setEnabled(!monitoring);

    if (connection.IsReconnecting())
        SetTitle(L"Zelvane %s - Reconnecting to Server");
    else if (!connected)
        SetTitle(L"Zelvane %s - Disconnected from Server");
    else if (monitoring)
        SetTitle(L"Zelvane %s - Connected to Server: Monitoring Events");
    else
        SetTitle(L"Zelvane %s - Connected to Server");

    if (monitoringChanged) UpdateEventControls();
}

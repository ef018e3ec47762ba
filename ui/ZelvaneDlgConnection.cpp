// The main window's link to the acquisition server: connecting, discovering the
// event acquisition object, and starting and stopping its event stream, with the
// three connection states (Disconnected, Connected, Monitoring).
#include "ui/ZelvaneDlg.h"

#include "client/WirelaceWrappers.h"
#include "logging/ComposeMessage.h"
#include "logging/LogFile.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

constexpr const wchar_t* kEventObjectType = L"EventAcqEnt";
constexpr const wchar_t* kApplicationName = L"Zelvane";

}  // namespace

void ZelvaneDlg::OnConnect() {
    if (connected) {
        if (monitoring) StopMonitoring();
        client.DisconnectFromServer();
        connected = false;
        serverField->setEnabled(true);
        connectButton->setText(QStringLiteral("Connect"));
        monitoringButton->setEnabled(false);
        SetTitle(L"Zelvane %s - Disconnected from Server");
        return;
    }

    serverName = serverField->text().toStdWString();
    if (!client.ConnectToServer(serverName.c_str(), true)) {
        MessageBox::ShowStandard(L"Connection Failed, Please check log file for details");
        return;
    }
    connected = true;
    serverField->setEnabled(false);
    connectButton->setText(QStringLiteral("Disconnect"));
    client.SetApplicationName(kApplicationName);

    if (!GetDASObjectsAndTypes(client, dasObjectNames, dasObjectTypes)) {
        MessageBox::ShowStandard(L"Retrieval of Tarsion Objects and Types was Failed");
    } else {
        for (size_t i = 0; i < dasObjectTypes.size() && i < dasObjectNames.size(); ++i) {
            if (dasObjectTypes[i] == kEventObjectType) {
                eventObjectName = dasObjectNames[i];
                break;
            }
        }
    }
    monitoringButton->setEnabled(true);
    SetTitle(L"Zelvane %s - Connected to Server");
}

void ZelvaneDlg::OnStartMonitoring() {
    if (monitoring) {
        StopMonitoring();
    } else {
        StartMonitoring();
    }
}

void ZelvaneDlg::StartMonitoring() {
    if (!client.OpenStream(eventObjectName.c_str())) {
        logMessage = ComposeMessage(L"Error opening stream for event object(%s), please see the "
                                    L"Wirelace log file for more details",
                                    eventObjectName);
        LogFile::WriteToLog(LOG_ERROR, logMessage);
        return;
    }
    monitoringButton->setText(QStringLiteral("Stop Monitoring Events"));
    addEventButton->setEnabled(false);
    openFileButton->setEnabled(false);
    saveFileButton->setEnabled(false);
    SetTitle(L"Zelvane %s - Connected to Server: Monitoring Events");
    logMessage = L"Events monitoring has been turned on.";
    LogFile::WriteToLog(LOG_NOTICE, logMessage);
    monitoring = true;
    UpdateEventControls();
}

void ZelvaneDlg::StopMonitoring() {
    if (!client.CloseStream(eventObjectName.c_str())) {
        logMessage = ComposeMessage(L"Error closing stream for event object(%s), please see the "
                                    L"Wirelace log file for more details",
                                    eventObjectName);
        LogFile::WriteToLog(LOG_ERROR, logMessage);
        return;
    }
    monitoringButton->setText(QStringLiteral("Start Monitoring Events"));
    addEventButton->setEnabled(true);
    openFileButton->setEnabled(true);
    saveFileButton->setEnabled(true);
    SetTitle(L"Zelvane %s - Connected to Server");
    logMessage = L"Events monitoring has been turned off.";
    LogFile::WriteToLog(LOG_NOTICE, logMessage);
    monitoring = false;
    UpdateEventControls();
}

// ZelvaneDlg is the main window: the server connection, the configuration-file
// buttons, the event editing panel with its response list, and the message list.
// It builds its controls from the dialog-102 table (DialogResource), opens the
// program log and names the client's log when it initialises, reloads
// "LastZelvane.cfg", and autosaves there when it closes.
//
// Ownership: the window borrows the process-wide event table, client, command
// interpreter and dialog service, which must outlive it; it owns its controls (as
// their parent) and its ConfigFileProcessor. While it exists it is the log's
// receiver (through a MessageLogReceiver) and the presenter of the program's
// message boxes; its destructor removes both.
//
// Threads: every operation runs on the user-interface thread. Log lines written
// on any thread reach AddLogMessage queued (MessageLogReceiver), in the log
// file's order.
#pragma once

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/ServerConnection.h"
#include "logging/MessageBox.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "ui/CLBEditorWnd.h"
#include "ui/DialogService.h"
#include "ui/MessageLogReceiver.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <map>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;
class MessageListView;
struct ControlTemplate;

class ZelvaneDlg : public QDialog, public MessageBoxPresenter {
    Q_OBJECT

public:
    // The server connection as the window shows it. Disconnected, Connected and
    // Monitoring are the operator's three states. Reconnecting is Monitoring while
    // the retries after a lost connection run (its own title). StreamLeftOpen
    // follows a Disconnect whose stream could not be closed: it looks
    // Disconnected, but the panel stays locked and button 1022 keeps "Stop
    // Monitoring Events" until the next Connect leads back to Monitoring.
    enum class ConnectionState { Disconnected, Connected, Monitoring, Reconnecting, StreamLeftOpen };

    // Builds the window and runs OnInitDialog: after construction the log file is
    // open, the last setup is loaded and the window is ready to be shown.
    ZelvaneDlg(EventProcessor& eventTable, VymWirelace::WirelaceClient& client,
               CommandProcessor& commandProcessor, DialogService& dialogs,
               QWidget* parent = nullptr);
    ~ZelvaneDlg() override;
    ZelvaneDlg(const ZelvaneDlg&) = delete;
    ZelvaneDlg& operator=(const ZelvaneDlg&) = delete;

    // Start-up, files and closing.
    bool OnInitDialog();
    void InitializeLogsAndClient();
    void LoadConfigurationFile(const std::wstring& path);
    void OnOpenFile();
    void OnSaveFile();
    void OnClose();
    void OnSysCommand(int command);

    // Message list.
    void OnClearMessages();

    // Event editing panel.
    void UpdateEventControls();
    void RebuildEventList();
    void OnAddEvent();
    void OnRemoveEvent();
    void OnClickEventList(int row);
    void OnKillFocusEventString();
    void OnKillFocusEventID();
    void OnKillFocusTTLValue();
    void OnAddResponse();
    void OnRemoveResponse();
    void OnSelChangeResponseList();
    void StoreEditedResponse();

    // Server connection.
    void OnConnect();
    void OnStartMonitoring();

    // MessageBoxPresenter: the program's boxes, owned by this window.
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                        MessageBoxIcon icon) override;

    // The control with a resource id (nullptr for an unknown id).
    QWidget* Control(int id) const;
    const std::wstring& StartupDirectory() const { return startupDirectory; }
    int CurrentEvent() const { return currentEvent; }
    int CurrentResponse() const { return currentResponse; }
    // Connected, Monitoring or Reconnecting.
    bool IsConnected() const;
    // The event stream is open: Monitoring, Reconnecting or StreamLeftOpen.
    bool IsMonitoring() const;
    const std::wstring& EventObjectName() const { return connection.EventObjectName(); }
    // The editor open on the response list, if any.
    CLBEditorWnd* ActiveEditor() const { return activeEditor; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Escape never closes the window: QDialog's rejection is switched off.
    void reject() override;

private:
    // Takes every line the log receiver has queued into the message list at once,
    // at most once per drain interval; a call within the interval is put off to
    // its end.
    void DrainLogLines();

    void createControls();
    QWidget* createControl(const ControlTemplate& control);
    void setUpLists();
    void connectSignals();
    void installKeyboardRule();

    bool applyKeyboardRule(QWidget* control, QKeyEvent* event);
    bool handleEventListMouse(QEvent* event);
    bool handleResponseListMouse(QEvent* event);

    void SetTitle(const wchar_t* pattern);
    void ShowSaveErrorBox(const std::wstring& path);
    std::wstring StartupPath(const std::wstring& fileName) const;
    void SelectEventRow(int row, bool scrollIntoView);
    void SelectResponseItem(int index);
    void CommitField(QLineEdit* field, int column,
                     int (EventProcessor::*setter)(int, const std::wstring&));
    void Connect();
    void Disconnect();
    void StartMonitoring();
    void StopMonitoring();
    // Shows the state a connection step led to; nothing when it failed (-1).
    void ShowStateAfter(int stepStatus);
    void connectServerConnection();
    // Queued from the client's and the retry thread's handlers.
    void OnConnectionLost(const std::wstring& reason);
    void OnMonitoringResumed();
    void ShowConnectionState();

    EventProcessor& eventTable;
    VymWirelace::WirelaceClient& client;
    DialogService& dialogs;

    // The members of the original window, in their order.
    int currentEvent = -1;
    QTreeWidget* eventList = nullptr;
    // The connection's state as the window shows it (ShowConnectionState); the
    // server name, the discovered objects and the retries are the connection's.
    ConnectionState state = ConnectionState::Disconnected;
    ServerConnection connection;
    ConfigFileProcessor configProcessor;
    QListWidget* responseList = nullptr;
    int currentResponse = -1;
    MessageListView* messageList = nullptr;

    std::wstring startupDirectory;

    // Controls by resource id, and the ones the handlers use by name.
    std::map<int, QWidget*> controls;
    QLineEdit* eventStringField = nullptr;
    QLineEdit* eventIDField = nullptr;
    QLineEdit* ttlValueField = nullptr;
    QLineEdit* serverField = nullptr;
    QPushButton* addEventButton = nullptr;
    QPushButton* removeEventButton = nullptr;
    QPushButton* addResponseButton = nullptr;
    QPushButton* removeResponseButton = nullptr;
    QPushButton* connectButton = nullptr;
    QPushButton* monitoringButton = nullptr;
    QPushButton* openFileButton = nullptr;
    QPushButton* saveFileButton = nullptr;
    QPushButton* clearMessagesButton = nullptr;

    QPointer<CLBEditorWnd> activeEditor;
    // The message list takes queued lines at most once per kDrainInterval, so a
    // burst of lines costs one repaint rather than one per wake-up.
    QElapsedTimer lastDrain;
    QTimer drainTimer;
    bool closed = false;

    MessageLogReceiver logReceiver;
    MessageBoxPresenter* previousPresenter = nullptr;
};

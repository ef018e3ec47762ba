// ZelvaneDlg is the program's main window: the server connection, the buttons
// that load and save configuration files, the event editing panel with its
// response list, and the message list that shows the log. Its controls come from
// the dialog-102 table (DialogResource), shrunk with the font, proportions kept,
// where the screen's free area is smaller than the table's size. Constructing it
// opens the program log, names the client's log and reloads "LastZelvane.cfg" (a
// copy of one that fails to load is kept as "LastZelvane.cfg.failed"); closing it
// ends the session as Disconnect does and saves the setup there again.
//
// The end of a session (closing, Disconnect, SIGTERM, SIGINT or SIGHUP through
// EndOnSignal): monitoring goes off and the runs not yet started are dropped;
// the runs under way may finish within a grace (10 s) while a small window says
// how many it waits for and lets the operator stop them at once; the
// end-of-session commands (--on-stop FILE, or ZelvaneOnStop.txt beside
// LastZelvane.cfg) go out; then the window disconnects. Every run has ended
// before the log is closed.
//
// Ownership: the window borrows the process-wide event table, client, command
// interpreter, run statistics and dialog service, which must outlive it. It owns
// its controls (as their parent), its ServerConnection, its ConfigFileProcessor,
// its MetricsServer (listening only after ServeMetrics) and the Run Statistics
// window (made when first shown). While it
// exists it is the log's receiver (through a MessageLogReceiver) and the
// presenter of the program's message boxes; its destructor gives both back.
//
// Threads: user-interface thread only. Log lines written on any thread are
// queued by the MessageLogReceiver and drained into the message list on this
// thread, in the log file's order; the news of a lost or resumed connection
// (from the client's thread and the retry thread) is queued to it as well.
#pragma once

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "core/ServerConnection.h"
#include "logging/MessageBox.h"
#include "metrics/MetricsAddress.h"
#include "metrics/MetricsServer.h"
#include "script/CommandProcessor.h"
#include "script/ConfigFileProcessor.h"
#include "ui/CLBEditorWnd.h"
#include "ui/DialogService.h"
#include "ui/DialogUnits.h"
#include "ui/EndWaitDialog.h"
#include "ui/MessageLogReceiver.h"
#include "ui/RunStatisticsDlg.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QPushButton;
class EndOfSessionCommands;
class EventListView;
class MessageListView;
struct ControlTemplate;
struct DialogTemplate;

class ZelvaneDlg : public QDialog, public MessageBoxPresenter {
    Q_OBJECT

  public:
    // The server connection as the window shows it. Disconnected, Connected and
    // Monitoring are the operator's three states. Reconnecting is Monitoring while
    // the retries after a lost connection run (its own title). StreamLeftOpen
    // follows a Disconnect whose stream could not be closed: it looks
    // Disconnected, but the panel stays locked and button 1022 keeps "Stop
    // Monitoring Events" until the next Connect leads back to Monitoring.
    enum class ConnectionState {
        Disconnected,
        Connected,
        Monitoring,
        Reconnecting,
        StreamLeftOpen
    };

    // Builds the window and initialises it (OnInitDialog): afterwards the log file
    // is open, the last setup is loaded and the window is ready to be shown.
    ZelvaneDlg(EventProcessor& eventTable, VymWirelace::WirelaceClient& client,
               CommandProcessor& commandProcessor, RunStatistics& statistics,
               DialogService& dialogs, QWidget* parent = nullptr);
    ~ZelvaneDlg() override;
    ZelvaneDlg(const ZelvaneDlg&) = delete;
    ZelvaneDlg& operator=(const ZelvaneDlg&) = delete;

    // Handlers that are also called directly, by tests and the benchmarks.
    // Refills the event list from the event table and selects its last row.
    void RebuildEventList();
    // The response list's selection changed, or the operator pressed on an item:
    // a press on the response already selected opens the in-place editor.
    void OnSelChangeResponseList();
    // Button 1021: connects, or disconnects when connected.
    void OnConnect();
    // Button 1022: starts monitoring, or stops it when the stream is open.
    void OnStartMonitoring();
    // A window-menu command; the About command shows the About box, the
    // statistics command the Run Statistics window.
    void OnSysCommand(int command);
    // "Run Statistics..." and Ctrl+I: shows the Run Statistics window (modeless)
    // and brings it to the front.
    void ShowRunStatistics();
    // --metrics: serves the run statistics and the connection's state at
    // http://address/metrics. 0, or -1 after its ERROR line in the message list
    // (the window goes on without metrics).
    int ServeMetrics(const MetricsAddress& address);
    // The port /metrics is served on; 0 when it is not.
    int MetricsPort() const { return metrics.Port(); }
    // The Run Statistics window, once it has been shown.
    RunStatisticsDlg* StatisticsWindow() const { return statisticsWindow; }

    // MessageBoxPresenter: the program's boxes, owned by this window.
    void ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                        MessageBoxIcon icon) override;
    // A file of the session (the log, the session record) cannot be written:
    // message (which file, why) is shown in a box, once per failure. Safe from any
    // thread: the box comes on the window's thread, later; it is dropped if the
    // window goes first.
    void ReportWriteFailure(const std::wstring& message);
    // Escape never closes the window: QDialog's rejection is switched off.
    void reject() override;

    // The end-of-session commands: those of file (the --on-stop option), read
    // already; the message list says which are used.
    void SetOnStopCommands(const std::wstring& file, std::vector<std::wstring> commands);
    // Without the option: the commands of ZelvaneOnStop.txt beside
    // LastZelvane.cfg, when there is one (an ERROR line when it cannot be read).
    void ReadDefaultOnStopFile();
    // SIGTERM, SIGINT or SIGHUP arrived: the window closes as the close box
    // closes it; while the end of a session already waits, the wait is cut short
    // (and the window closes once that end is over).
    void EndOnSignal(int signalNumber);
    // How long the end of a session waits for the runs under way (10 s unless set).
    void SetEndGrace(std::chrono::milliseconds grace) { endGrace = grace; }
    // The window the end of a session shows while it waits, once it has waited.
    EndWaitDialog* EndWait() const { return endWait; }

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

  private:
    // Construction, in this order.
    void CreateControls();
    // The units of the layout: natural, or, for a window larger than its screen's
    // free area, natural made smaller to fit (by layoutScale, both ways, so that
    // the window keeps its proportions) with the window's font shrunk alike.
    DialogUnits FitToScreen(const DialogUnits& natural, const DialogTemplate& dialog);
    int Scaled(int pixels) const { return static_cast<int>(pixels * layoutScale + 0.5); }
    QWidget* CreateControl(const ControlTemplate& control);
    void ConnectSignals();
    void ConnectServerConnection();
    void InstallKeyboardRule();

    // Start-up, files and closing.
    bool OnInitDialog();
    void SetUpLists();
    void InitializeLogsAndClient();
    std::wstring StartupPath(const std::wstring& fileName) const;
    void SetTitle(const wchar_t* pattern);
    // Returns ProcessScript's result; boxNote ends its error box's text.
    int LoadConfigurationFile(const std::wstring& path, const std::wstring& boxNote = {});
    void LoadLastSetup();
    // The autosave file at path did not load in full: a copy is kept at kept.
    void KeepFailedSetup(const std::wstring& path, const std::wstring& kept);
    void OnOpenFile();
    void OnSaveFile();
    void ShowSaveErrorBox(const std::wstring& path);
    void OnClose();

    // Message list.
    void OnClearMessages();
    // Takes every line the log receiver has queued into the message list at once,
    // at most once per drain interval; a call within the interval is put off to
    // its end.
    void DrainLogLines();

    // Keyboard rule and mouse routing (eventFilter).
    bool ApplyKeyboardRule(QWidget* control, QKeyEvent* event);
    bool HandleEventListMouse(QEvent* event);
    bool HandleResponseListMouse(QEvent* event);

    // Puts the Run Statistics window beside this one, where it hides the least.
    void PlaceStatisticsWindow();

    // Event editing panel.
    void UpdateEventControls();
    void OnAddEvent();
    void OnRemoveEvent();
    void OnClickEventList(int row);
    void OnKillFocusEventString();
    void OnKillFocusEventID();
    void OnKillFocusTTLValue();
    void OnAddResponse();
    void OnRemoveResponse();
    void StoreEditedResponse();
    // F2 or Return on the response list: edits the selected response in place.
    void EditSelectedResponse();
    void EditResponseInPlace(int index);
    void SelectEventRow(int row, bool scrollIntoView);
    void SelectResponseItem(int index);
    void CommitField(QLineEdit* field, int column,
                     int (EventProcessor::*setter)(int, const std::wstring&));

    // Server connection: the transitions, and what the window shows of them.
    void Connect();
    void Disconnect();
    void StartMonitoring();
    void StopMonitoring();
    // The end of a session with the server (Disconnect, or closing): monitoring
    // off with reason for the runs not yet started, the grace, the end-of-session
    // commands, the disconnect. closing: monitoring goes off even when the stream
    // will not close.
    void EndSession(DropReason reason, bool closing);
    // Waits for the runs under way (while connected) for the grace, then cuts
    // what still runs.
    void LetRunsFinish();
    void SendOnStopCommands();
    // The end's wait window, made on its first use.
    EndWaitDialog& EndWaitWindow();
    // Shows the state a connection step led to; nothing when it failed (-1).
    void ShowStateAfter(int stepStatus);
    void ShowConnectionState();
    // Gives the metrics the table's event strings, the setup and the server.
    void PublishLabels();
    // Queued from the client's and the retry thread's handlers.
    void OnConnectionLost(const std::wstring& reason);
    void OnMonitoringResumed();

    EventProcessor& eventTable;
    VymWirelace::WirelaceClient& client;
    RunStatistics& statistics;
    DialogService& dialogs;

    // The panel's selection: the event list's row and the response list's item
    // (-1: none).
    int currentEvent = -1;
    int currentResponse = -1;
    // The connection's state as the window shows it (ShowConnectionState); the
    // server name, the discovered objects and the retries are the connection's.
    ConnectionState state = ConnectionState::Disconnected;
    // The size of the layout against its natural size in the window's font (1
    // unless the window was made smaller to fit its screen).
    double layoutScale = 1.0;
    ServerConnection connection;
    ConfigFileProcessor configProcessor;
    MetricsServer metrics{statistics, connection};  // after the connection it reads
    std::wstring setupPath;                         // the setup file last loaded or saved
    // The working directory at start-up, where the logs and the autosave go.
    std::wstring startupDirectory;

    // Controls by resource id, and the ones the handlers use by name.
    std::map<int, QWidget*> controls;
    EventListView* eventList = nullptr;
    QListWidget* responseList = nullptr;
    MessageListView* messageList = nullptr;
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
    QPointer<RunStatisticsDlg> statisticsWindow;
    // The message list takes queued lines at most once per drain interval, so a
    // burst of lines costs one wake-up and one repaint rather than one per line.
    QTimer drainTimer;
    bool closed = false;

    // The end of a session.
    std::chrono::milliseconds endGrace{10000};
    std::unique_ptr<EndOfSessionCommands> onStopCommands;  // none: no commands
    EndWaitDialog* endWait = nullptr;
    bool endingSession = false;  // EndSession is under way
    bool closeAfterEnd = false;  // a close asked for meanwhile
    // False when LastZelvane.cfg failed to load and no copy of it could be kept:
    // closing then leaves it as it is.
    bool autosaveAllowed = true;

    MessageLogReceiver logReceiver;
    MessageBoxPresenter* previousPresenter = nullptr;
};

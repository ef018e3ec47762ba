// The main window's construction, start-up, files, closing, keyboard rule and
// message list. The editing panel is in ZelvaneDlgPanel.cpp, the server
// connection in ZelvaneDlgConnection.cpp.
#include "ui/ZelvaneDlg.h"

#include "core/EndOfSessionCommands.h"
#include "core/EventCallback.h"
#include "logging/ComposeMessage.h"
#include "logging/LocalTime.h"
#include "logging/LogFile.h"
#include "logging/TimeStampedFiles.h"
#include "script/OnStopList.h"
#include "text/Utf8.h"
#include "ui/ApplicationIcon.h"
#include "ui/CAboutDlg.h"
#include "ui/CLBEditorWnd.h"
#include "ui/ControlIds.h"
#include "ui/DialogResource.h"
#include "ui/DialogUnits.h"
#include "ui/ElidedItemTips.h"
#include "ui/EventListView.h"
#include "ui/GroupFrame.h"
#include "ui/ListFocusFrame.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListView.h"
#include "ui/QtText.h"
#include "ui/RowLineClicks.h"
#include "ui/RunStatisticsDlg.h"
#include "ui/TerminationSignals.h"
#include "ui/WaitCursor.h"
#include "zelvane/Version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr const wchar_t* kAutosaveFileName = L"LastZelvane.cfg";
// Where a copy of an autosave file that failed to load is kept.
constexpr const wchar_t* kFailedSuffix = L".failed";
// The end-of-session commands used without --on-stop, beside the autosave file.
constexpr const wchar_t* kOnStopFileName = L"ZelvaneOnStop.txt";
// The message list repaints at most five times a second: a line after a quiet
// spell shows at once, and a stream of lines costs one repaint per interval,
// whatever the number of lines. A drain of more lines than the list shows at
// its usual size replaced every row in sight: lines come faster than anyone can
// read them, so the list then repaints twice a second until the pace drops.
constexpr int kDrainIntervalMs = 200;
constexpr int kBusyDrainIntervalMs = 500;
constexpr size_t kScreenfulOfLines = 20;

bool IsReturnKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

// A window is never shrunk below this much of its size, where text could no
// longer be read.
constexpr double kSmallestLayoutScale = 0.4;

bool IsArrowKey(int key) {
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

}  // namespace

ZelvaneDlg::ZelvaneDlg(EventProcessor& eventTable, VymWirelace::WirelaceClient& client,
                       CommandProcessor& commandProcessor, RunStatistics& statistics,
                       DialogService& dialogs, QWidget* parent)
    : QDialog(parent),
      eventTable(eventTable),
      client(client),
      statistics(statistics),
      dialogs(dialogs),
      connection(client, eventTable),
      configProcessor(eventTable, commandProcessor),
      logReceiver(
          *this, [this] { DrainLogLines(); },
          [this](const std::wstring& message) { ReportWriteFailure(message); }) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    CreateControls();
    ConnectSignals();
    ConnectServerConnection();
    drainTimer.setSingleShot(true);
    connect(&drainTimer, &QTimer::timeout, this, &ZelvaneDlg::DrainLogLines);
    InstallKeyboardRule();
    OnInitDialog();
}

ZelvaneDlg::~ZelvaneDlg() {
    // From here on log lines reach no window and boxes have no owner.
    LogFile::SetReceiver(nullptr);
    MessageBox::Install(previousPresenter);
    // QDialog's destructor still hides the window, which moves the focus and may
    // end an open edit; none of that may reach this half-destroyed window.
    if (activeEditor) activeEditor->disconnect(this);
    for (const auto& [id, control] : controls) {
        control->removeEventFilter(this);
        control->disconnect(this);
    }
    eventList->viewport()->removeEventFilter(this);
    responseList->viewport()->removeEventFilter(this);
}

// ---------------------------------------------------------------------------
// Construction

void ZelvaneDlg::CreateControls() {
    const DialogTemplate& dialog = MainDialogTemplate();
    const DialogUnits units = FitToScreen(DialogUnits(font(), &dialog), dialog);
    setWindowTitle(QString::fromLatin1(dialog.caption));
    setFixedSize(units.ToPixels(dialog.width, dialog.height));

    // Created in resource order, which Qt keeps as the tab order.
    std::vector<GroupFrame*> frames;
    for (const ControlTemplate& control : dialog.controls) {
        QWidget* widget = CreateControl(control);
        widget->setGeometry(
            units.ToPixels(control.left, control.top, control.width, control.height));
        if (control.id != ControlId::Static) controls[control.id] = widget;
        if (auto* frame = qobject_cast<GroupFrame*>(widget)) frames.push_back(frame);
    }
    // Group boxes are listed after the controls they frame; they go to the back so
    // that the framed controls get the mouse.
    for (GroupFrame* frame : frames) frame->lower();

    eventList = static_cast<EventListView*>(Control(ControlId::EventList));
    responseList = static_cast<QListWidget*>(Control(ControlId::ResponseList));
    messageList = static_cast<MessageListView*>(Control(ControlId::MessageList));
    eventStringField = static_cast<QLineEdit*>(Control(ControlId::EventStringField));
    eventIDField = static_cast<QLineEdit*>(Control(ControlId::EventIDField));
    ttlValueField = static_cast<QLineEdit*>(Control(ControlId::TTLValueField));
    serverField = static_cast<QLineEdit*>(Control(ControlId::ServerField));
    addEventButton = static_cast<QPushButton*>(Control(ControlId::AddEventButton));
    removeEventButton = static_cast<QPushButton*>(Control(ControlId::RemoveEventButton));
    addResponseButton = static_cast<QPushButton*>(Control(ControlId::AddResponseButton));
    removeResponseButton = static_cast<QPushButton*>(Control(ControlId::RemoveResponseButton));
    connectButton = static_cast<QPushButton*>(Control(ControlId::ConnectButton));
    monitoringButton = static_cast<QPushButton*>(Control(ControlId::MonitoringButton));
    openFileButton = static_cast<QPushButton*>(Control(ControlId::OpenFileButton));
    saveFileButton = static_cast<QPushButton*>(Control(ControlId::SaveFileButton));
    clearMessagesButton = static_cast<QPushButton*>(Control(ControlId::ClearMessagesButton));
}

DialogUnits ZelvaneDlg::FitToScreen(const DialogUnits& natural, const DialogTemplate& dialog) {
    const QScreen* shownOn = screen();
    if (!shownOn) return natural;
    // Room for the window manager's frame and title bar around the client area.
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    const QSize room = shownOn->availableGeometry().size() - QSize(frame, frame + titleBar);
    const QSize size = natural.ToPixels(dialog.width, dialog.height);
    if (size.width() <= room.width() && size.height() <= room.height()) return natural;
    layoutScale = std::max(kSmallestLayoutScale,
                           std::min(static_cast<double>(room.width()) / size.width(),
                                    static_cast<double>(room.height()) / size.height()));
    // The text shrinks with the layout, so that every caption keeps its room.
    QFont smaller = font();
    if (smaller.pointSizeF() > 0) {
        smaller.setPointSizeF(smaller.pointSizeF() * layoutScale);
    } else {
        smaller.setPixelSize(std::max(1, static_cast<int>(smaller.pixelSize() * layoutScale)));
    }
    setFont(smaller);
    return natural.Scaled(layoutScale);
}

QWidget* ZelvaneDlg::CreateControl(const ControlTemplate& control) {
    const QString caption = QString::fromLatin1(control.caption);
    QWidget* widget = nullptr;
    switch (control.kind) {
        case ControlKind::ListView: {
            if (control.id == ControlId::MessageList) {
                widget = new MessageListView(this);
                break;
            }
            widget = new EventListView(this);
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new QListWidget(this);
            list->setSelectionMode(QAbstractItemView::SingleSelection);
            list->setEditTriggers(QAbstractItemView::NoEditTriggers);
            list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            widget = list;
            break;
        }
        case ControlKind::Edit:
            widget = new QLineEdit(this);
            break;
        case ControlKind::PushButton: {
            auto* button = new QPushButton(caption, this);
            // No default button: Return never presses one.
            button->setAutoDefault(false);
            button->setDefault(false);
            widget = button;
            break;
        }
        case ControlKind::Label:
            widget = new QLabel(caption, this);
            break;
        case ControlKind::GroupBox:
            widget = new GroupFrame(caption, this);
            break;
        case ControlKind::Icon: {
            auto* icon = new QLabel(this);
            icon->setPixmap(ApplicationIcon().pixmap(32, 32));
            widget = icon;
            break;
        }
    }
    if (control.id != ControlId::Static) widget->setObjectName(QString::number(control.id));
    return widget;
}

void ZelvaneDlg::SetUpLists() {
    // Event list: full-row selection; the first column stays left-aligned and the
    // last one fills the rest of the list's width.
    eventList->setSelectionBehavior(QAbstractItemView::SelectRows);
    eventList->setAllColumnsShowFocus(true);
    eventList->setColumnCount(3);
    eventList->setHeaderLabels(
        {QStringLiteral("Event String"), QStringLiteral("ID"), QStringLiteral("TTL")});
    eventList->setColumnWidth(0, Scaled(200));
    eventList->setColumnWidth(1, Scaled(40));
    eventList->setColumnWidth(2, Scaled(60));
    eventList->headerItem()->setTextAlignment(1, Qt::AlignCenter);
    eventList->headerItem()->setTextAlignment(2, Qt::AlignCenter);
    eventList->header()->setStretchLastSection(true);
    // The message list sets up its own column (MessageListView), its least width
    // shrunk with the window.
    messageList->SetMinimumColumnWidth(Scaled(MessageListView::MinimumColumnWidth));

    // The list that has the keyboard focus shows it with a frame that can be seen.
    new ListFocusFrame(*eventList);
    new ListFocusFrame(*responseList);
    new ListFocusFrame(*messageList);
    // Event strings and responses too long for their list show whole in a tooltip.
    new ElidedItemTips(*eventList);
    new ElidedItemTips(*responseList);
}

void ZelvaneDlg::ConnectSignals() {
    connect(addEventButton, &QPushButton::clicked, this, &ZelvaneDlg::OnAddEvent);
    connect(removeEventButton, &QPushButton::clicked, this, &ZelvaneDlg::OnRemoveEvent);
    connect(addResponseButton, &QPushButton::clicked, this, &ZelvaneDlg::OnAddResponse);
    connect(removeResponseButton, &QPushButton::clicked, this, &ZelvaneDlg::OnRemoveResponse);
    // Keyboard moves of the highlight make the highlighted event current, as a
    // click does, so that the panel never acts on an event it does not highlight.
    connect(eventList, &EventListView::highlightMovedByKey, this, &ZelvaneDlg::OnClickEventList);
    // Keyboard moves of the selection. The window makes its own changes to the
    // selection with the list's signals blocked, so they are not reported.
    connect(responseList, &QListWidget::currentRowChanged, this,
            &ZelvaneDlg::OnSelChangeResponseList);
    connect(connectButton, &QPushButton::clicked, this, &ZelvaneDlg::OnConnect);
    connect(monitoringButton, &QPushButton::clicked, this, &ZelvaneDlg::OnStartMonitoring);
    connect(openFileButton, &QPushButton::clicked, this, &ZelvaneDlg::OnOpenFile);
    connect(saveFileButton, &QPushButton::clicked, this, &ZelvaneDlg::OnSaveFile);
    connect(clearMessagesButton, &QPushButton::clicked, this, &ZelvaneDlg::OnClearMessages);
    auto* statisticsShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    connect(statisticsShortcut, &QShortcut::activated, this, &ZelvaneDlg::ShowRunStatistics);
}

void ZelvaneDlg::InstallKeyboardRule() {
    // Every key for a control passes the window's rule first (ApplyKeyboardRule);
    // the field filters also see the loss of the focus, the list filters the mouse.
    for (const auto& [id, control] : controls) control->installEventFilter(this);
    eventList->viewport()->installEventFilter(this);
    responseList->viewport()->installEventFilter(this);
}

QWidget* ZelvaneDlg::Control(int id) const {
    const auto found = controls.find(id);
    return found == controls.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------
// Start-up

bool ZelvaneDlg::OnInitDialog() {
    // The About item lives in the window's context menu (contextMenuEvent).
    setWindowIcon(ApplicationIcon());
    SetUpLists();

    serverField->setText(Q(connection.ServerName()));

    // The window becomes the receiver of log lines and the owner of boxes.
    previousPresenter = MessageBox::Install(this);
    LogFile::SetReceiver(&logReceiver);

    InitializeLogsAndClient();
    UpdateEventControls();
    ShowConnectionState();  // Disconnected

    LoadLastSetup();

    eventList->setFocus(Qt::OtherFocusReason);
    return true;
}

void ZelvaneDlg::InitializeLogsAndClient() {
    std::error_code error;
    const std::filesystem::path directory = std::filesystem::current_path(error);
    startupDirectory = error ? std::wstring() : FromUtf8(directory.string());

    // Created here, each under a name of its own: another window or zelvane-run
    // started in the same second in this folder takes the next free names.
    const std::wstring stamp = LocalTime::Now().FileNameStamp();
    const std::vector<std::wstring> stems{StartupPath(L"ZelvaneLogFile_" + stamp),
                                          StartupPath(L"ZelvaneWirelaceLogFile_" + stamp)};
    std::vector<std::wstring> logs = TimeStampedFiles::Create(stems);
    // Files that cannot be created: the log's own open reports it, with its box.
    if (logs.empty()) logs = {stems[0] + L".txt", stems[1] + L".txt"};
    LogFile::SetLogFilename(logs[0]);

    client.SetCallbackFunctionEV(EventCallback, &eventTable);

    client.SetLogFileName(logs[1].c_str());
}

std::wstring ZelvaneDlg::StartupPath(const std::wstring& fileName) const {
    constexpr wchar_t separator = std::filesystem::path::preferred_separator;
    if (!startupDirectory.empty() && startupDirectory.back() == separator)
        return startupDirectory + fileName;
    return startupDirectory + separator + fileName;
}

void ZelvaneDlg::SetTitle(const wchar_t* pattern) {
    setWindowTitle(Q(ComposeMessage(pattern, std::wstring(ZelvaneVersion::kLabel))));
}

// ---------------------------------------------------------------------------
// Files

int ZelvaneDlg::LoadConfigurationFile(const std::wstring& path, const std::wstring& boxNote) {
    eventTable.RemoveAllEvents();
    // The counts are kept by table position: a new table starts them again.
    statistics.Reset();
    int result = 0;
    {
        const WaitCursor wait;
        result = configProcessor.ProcessScript(path, boxNote);  // reports its own errors
    }
    setupPath = path;
    RebuildEventList();
    PublishLabels();
    return result;
}

void ZelvaneDlg::LoadLastSetup() {
    const std::wstring lastSetup = StartupPath(kAutosaveFileName);
    std::error_code error;
    if (!std::filesystem::exists(PathFromWide(lastSetup), error)) return;
    const std::wstring kept = lastSetup + kFailedSuffix;
    const std::wstring note = ComposeMessage(
        L"\r\nZelvane keeps a copy of this file as %s, since closing saves what loaded over it.",
        kept);
    if (LoadConfigurationFile(lastSetup, note) == 0) return;
    // Not a file at all (a folder in its place): there is nothing to keep, and
    // the save at the close reports that it fails.
    if (std::filesystem::is_regular_file(PathFromWide(lastSetup), error))
        KeepFailedSetup(lastSetup, kept);
}

void ZelvaneDlg::KeepFailedSetup(const std::wstring& path, const std::wstring& kept) {
    std::error_code error;
    std::filesystem::copy_file(PathFromWide(path), PathFromWide(kept),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error) {
        LogFile::WriteToLog(LOG_WARNING,
                            ComposeMessage(L"%s did not load in full; a copy of it is kept as %s, "
                                           L"since closing saves what loaded over it",
                                           path, kept));
        return;
    }
    autosaveAllowed = false;
    LogFile::WriteToLog(LOG_WARNING,
                        ComposeMessage(L"%s did not load in full, and no copy of it could be kept "
                                       L"as %s (%s); closing leaves it as it is",
                                       path, kept, FromUtf8(error.message())));
}

void ZelvaneDlg::OnOpenFile() {
    const FileDialogRequest request{QStringLiteral("Process Configuration File"),
                                    QStringLiteral("Configuration Files (*.cfg)"),
                                    QStringLiteral("*.cfg"), QStringLiteral("cfg")};
    const QString path = dialogs.GetOpenFileName(this, request);
    if (path.isEmpty()) return;
    LoadConfigurationFile(path.toStdWString());
}

void ZelvaneDlg::OnSaveFile() {
    const LocalTime now = LocalTime::Now();
    // The busy cursor stands from before the dialog opens until after it closes
    // and the file is written, also when the operator cancels; the dialog and the
    // error box give themselves the arrow meanwhile.
    const WaitCursor wait;
    const std::wstring proposed = L"Zelvane_" + now.FileNameStamp() + L".cfg";
    const FileDialogRequest request{QStringLiteral("Save Zelvane Setup to Configuration File..."),
                                    QStringLiteral("Configuration Files (*.cfg)"), Q(proposed),
                                    QStringLiteral("cfg")};
    const QString path = dialogs.GetSaveFileName(this, request);
    if (path.isEmpty()) return;
    if (configProcessor.SaveSetupFile(path.toStdWString()) != 0) {
        ShowSaveErrorBox(path.toStdWString());
        return;
    }
    setupPath = path.toStdWString();
    PublishLabels();
}

void ZelvaneDlg::ShowSaveErrorBox(const std::wstring& path) {
    MessageBox::Show(L"Save Current Settings to File Failed",
                     ComposeMessage(L"Zelvane failed to save to: \r\n\r\n%s", path),
                     MessageBoxIcon::Error);
}

// ---------------------------------------------------------------------------
// Closing

void ZelvaneDlg::OnClose() {
    if (closed) return;
    closed = true;
    // Every run has ended (and told the log and the record) when this returns.
    EndSession(DropReason::Stop, true);
    const std::wstring lastSetup = StartupPath(kAutosaveFileName);
    if (autosaveAllowed && configProcessor.SaveSetupFile(lastSetup) != 0)
        ShowSaveErrorBox(lastSetup);
    LogFile::CloseLogFile();
}

void ZelvaneDlg::closeEvent(QCloseEvent* event) {
    if (endingSession) {
        // The end of a session waits (a Disconnect's, or this close's own): the
        // window closes once that end is over.
        if (!closed) closeAfterEnd = true;
        event->ignore();
        return;
    }
    OnClose();
    // The window closes whatever the outcome of the autosave.
    event->accept();
    QDialog::done(QDialog::Accepted);
}

void ZelvaneDlg::reject() {}

void ZelvaneDlg::EndOnSignal(int signalNumber) {
    LogFile::WriteToLog(LOG_NOTICE,
                        ComposeMessage(L"%s received: Zelvane ends the session and closes",
                                       TerminationSignals::Name(signalNumber).toStdWString()));
    closeAfterEnd = true;
    if (endWait && endWait->IsWaiting()) {
        endWait->Cut();
        return;
    }
    if (endingSession) return;
    // A box open now would hold the close back until answered: it is closed first.
    if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()); box && box != this)
        box->reject();
    QTimer::singleShot(0, this, [this] { close(); });
}

// ---------------------------------------------------------------------------
// End-of-session commands

void ZelvaneDlg::SetOnStopCommands(const std::wstring& file, std::vector<std::wstring> commands) {
    onStopCommands = std::make_unique<EndOfSessionCommands>(client, file, commands);
    LogFile::WriteToLog(
        LOG_NOTICE,
        ComposeMessage(L"End-of-session commands: the %d commands of %s are sent at Disconnect and "
                       L"when the window closes, after the runs under way",
                       static_cast<int>(commands.size()), file));
}

void ZelvaneDlg::ReadDefaultOnStopFile() {
    const std::wstring path = StartupPath(kOnStopFileName);
    std::error_code error;
    if (!std::filesystem::exists(PathFromWide(path), error)) return;
    std::vector<std::wstring> commands;
    std::string problem;
    if (OnStopList::Read(ToUtf8(path), commands, problem) != 0) {
        LogFile::WriteToLog(
            LOG_ERROR,
            ComposeMessage(L"The end-of-session commands of %s were not read (%s); none are sent",
                           path, FromUtf8(problem)));
        return;
    }
    SetOnStopCommands(path, std::move(commands));
}

// ---------------------------------------------------------------------------
// Window menu, the About box and the Run Statistics window

void ZelvaneDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* statisticsItem = menu.addAction(QStringLiteral("Run &Statistics..."));
    statisticsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_I));
    const QAction* about = menu.addAction(QStringLiteral("&About Zelvane..."));
    const QAction* chosen = menu.exec(event->globalPos());
    if (chosen == statisticsItem) OnSysCommand(ControlId::StatisticsCommand);
    if (chosen == about) OnSysCommand(ControlId::AboutCommand);
}

void ZelvaneDlg::OnSysCommand(int command) {
    if ((command & 0xFFF0) == ControlId::StatisticsCommand) return ShowRunStatistics();
    if ((command & 0xFFF0) != ControlId::AboutCommand) return;
    CAboutDlg about(this);
    about.exec();
}

void ZelvaneDlg::ShowRunStatistics() {
    if (!statisticsWindow) {
        statisticsWindow = new RunStatisticsDlg(statistics, eventTable, this);
        PlaceStatisticsWindow();
    }
    statisticsWindow->show();
    statisticsWindow->raise();
    statisticsWindow->activateWindow();
}

void ZelvaneDlg::PlaceStatisticsWindow() {
    // Not shown yet, the statistics window has no frame: it is taken to have the
    // main window's.
    const QSize frameRoom = frameGeometry().size() - geometry().size();
    const QRect messages(messageList->mapToGlobal(QPoint(0, 0)), messageList->size());
    const QRect place = RunStatisticsDlg::PlaceBeside(
        frameGeometry(), messages, statisticsWindow->size() + frameRoom,
        RunStatisticsDlg::kSmallestBeside.expandedTo(statisticsWindow->minimumSizeHint()) +
            frameRoom,
        screen()->availableGeometry());
    statisticsWindow->resize(place.size() - frameRoom);
    statisticsWindow->move(place.topLeft());
}

// ---------------------------------------------------------------------------
// Message boxes

void ZelvaneDlg::ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                                MessageBoxIcon icon) {
    dialogs.ShowMessageBox(this, Q(caption), Q(text), icon);
}

void ZelvaneDlg::ReportWriteFailure(const std::wstring& message) {
    // The session goes on: the box is shown from the event loop, not from the
    // thread that met the failure (a worker, or the log's writer under its lock).
    QMetaObject::invokeMethod(
        this,
        [this, message] {
            ShowMessageBox(MessageBox::kApplicationCaption, message, MessageBoxIcon::Exclamation);
        },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------
// Message list

void ZelvaneDlg::OnClearMessages() {
    messageList->Rows().Clear();
}

void ZelvaneDlg::DrainLogLines() {
    // Lines taken oblige this window to look again later; the timer is that look.
    // When it finds nothing, the next line calls here at once.
    std::vector<std::wstring> lines = logReceiver.TakeLines();
    if (lines.empty()) return;
    messageList->AddLines(lines);
    // Every change of the run statistics comes with a log line.
    if (statisticsWindow) statisticsWindow->NoteActivity();
    drainTimer.start(lines.size() > kScreenfulOfLines ? kBusyDrainIntervalMs : kDrainIntervalMs);
}

// ---------------------------------------------------------------------------
// Keyboard rule and mouse routing

void ZelvaneDlg::keyPressEvent(QKeyEvent* event) {
    // Neither Return nor Escape acts on the window itself.
    if (IsReturnKey(event->key()) || event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool ZelvaneDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == eventList->viewport()) return HandleEventListMouse(event);
    if (watched == responseList->viewport()) return HandleResponseListMouse(event);
    if (event->type() == QEvent::FocusOut) {
        // A field commits whenever it loses the focus, also when unchanged; not
        // when it lost the focus because the panel has just been disabled, nor to
        // the field's own context menu.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::PopupFocusReason) return false;
        if (watched == eventStringField && eventStringField->isEnabled())
            OnKillFocusEventString();
        else if (watched == eventIDField && eventIDField->isEnabled())
            OnKillFocusEventID();
        else if (watched == ttlValueField && ttlValueField->isEnabled())
            OnKillFocusTTLValue();
        return false;
    }
    if (event->type() == QEvent::KeyPress)
        return ApplyKeyboardRule(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

bool ZelvaneDlg::ApplyKeyboardRule(QWidget* control, QKeyEvent* event) {
    const int key = event->key();
    if (control == responseList && (key == Qt::Key_F2 || IsReturnKey(key))) {
        // The keyboard's way to the in-place editor, besides a second click.
        EditSelectedResponse();
        return true;
    }
    if (IsReturnKey(key)) {
        // Return commits a property field as a loss of the focus would; the caret
        // stays. Anywhere else it does nothing.
        if (control == eventStringField) OnKillFocusEventString();
        if (control == eventIDField) OnKillFocusEventID();
        if (control == ttlValueField) OnKillFocusTTLValue();
        return true;
    }
    if (key == Qt::Key_Escape) return true;
    // Tab and Shift+Tab move the focus (Qt's own handling); arrows never move it
    // from one button to the next.
    if (IsArrowKey(key) && qobject_cast<QPushButton*>(control)) return true;
    return false;
}

bool ZelvaneDlg::HandleEventListMouse(QEvent* event) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QModelIndex index = RowLineClicks::RowAt(*eventList, mouse->position().toPoint());
    // A click below the rows clears the highlight, as the list view does.
    if (!index.isValid()) eventList->clearSelection();
    OnClickEventList(index.isValid() ? index.row() : -1);
    return false;
}

bool ZelvaneDlg::HandleResponseListMouse(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick &&
        type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return false;
    if (!responseList->isEnabled()) return true;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The window selects on a left press itself, so that every press is a
    // selection change, also a press on the item that is already selected.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) &&
        mouse->button() == Qt::LeftButton) {
        const QListWidgetItem* item = responseList->itemAt(mouse->position().toPoint());
        if (item) {
            SelectResponseItem(responseList->row(item));
            OnSelChangeResponseList();
        }
        return true;
    }
    // No drag selection and no release handling behind the window's back.
    return (mouse->buttons() & Qt::LeftButton) || mouse->button() == Qt::LeftButton;
}

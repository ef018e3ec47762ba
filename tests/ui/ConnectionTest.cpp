// The window against the real simulator core on a free loopback port: connecting,
// discovery, monitoring with its panel lock, the road of one event from the
// simulator to the commands it receives back, and a server that goes away.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "simulator/SimServer.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"

#include <QApplication>
#include <QTest>

#include <memory>

using namespace ControlId;

namespace {

const QString kDisconnected = QStringLiteral("Zelvane v2.1.0 - Disconnected from Server");
const QString kConnected = QStringLiteral("Zelvane v2.1.0 - Connected to Server");
const QString kMonitoring =
    QStringLiteral("Zelvane v2.1.0 - Connected to Server: Monitoring Events");
const QString kTurnedOn = QStringLiteral("Events monitoring has been turned on.");
const QString kTurnedOff = QStringLiteral("Events monitoring has been turned off.");
// Limit in milliseconds for the polling macros. Used mostly where the server has to catch up, as
// the simulator counts sessions, streams and commands on its own side of the connection.
constexpr int kWait = 10000;

// Gives a running server, or nullptr after printing the reason, so each test checks the pointer
// before using it. The caller owns it, and letting it go stops the server.
std::unique_ptr<SimServer> StartServer(
    std::vector<SimObject> objects = SimServer::DefaultObjects()) {
    auto server = std::make_unique<SimServer>();
    // Set before Start, so the objects and the keeping of commands are in place when the first
    // client connects.
    server->SetObjects(std::move(objects));
    server->KeepCommands(1000);
    std::string error;
    // Port 0 lets the system pick a free port, so the tests do not collide with other programs;
    // ServerName reads the port back afterwards.
    if (!server->Start("127.0.0.1", 0, error)) {
        qWarning("simulator did not start: %s", error.c_str());
        return nullptr;
    }
    return server;
}

QString ServerName(const SimServer& server) {
    return QStringLiteral("127.0.0.1:%1").arg(server.Port());
}

QStringList ReceivedCommands(const SimServer& server) {
    QStringList texts;
    for (const ReceivedCommand& command : server.Commands())
        texts.append(QString::fromStdString(command.text));
    return texts;
}

// The window's messages, oldest first.
QStringList MessagesInOrder(const WindowFixture& fixture) {
    QStringList messages;
    // Messages() has the newest line first, so prepending turns it round: C, B, A becomes A, B, C.
    for (const QString& line : fixture.Messages()) messages.prepend(MessageOf(line));
    return messages;
}

// The first message at or after from that starts with prefix, or -1. Passing one result as the
// next from checks order; from goes straight to at(), so it must not be negative.
int IndexOfPrefix(const QStringList& messages, const QString& prefix, int from = 0) {
    for (int i = from; i < messages.size(); ++i)
        if (messages.at(i).startsWith(prefix)) return i;
    return -1;
}

}  // namespace

// Every test makes its own server and fixture, so nothing is carried over. Where the server has to
// live through the test it is declared first, so the window is destroyed before it.
class ConnectionTest : public QObject {
    Q_OBJECT

  private slots:
    void connectsToTheServerInTheField();
    void fieldLeftAtLocalhostConnectsToLocalhost();
    void refusedConnectionShowsTheBoxAndStaysDisconnected();
    void discoveryPicksTheFirstEventAcqEntExactly();
    void startMonitoringLocksPanelAndButtons();
    void matchingEventSendsTheConfiguredCommandsInOrder();
    void disconnectWhileMonitoringTurnsMonitoringOffFirst();
    void disconnectWhoseStreamStaysOpenKeepsThePanelLocked();
    void closingWhileMonitoringDisconnectsBeforeTheAutosave();
    void stoppedSimulatorLeavesTheWindowResponsive();

  private:
    void ConnectAndStart(WindowFixture& fixture, const SimServer& server);
};

// Brings the window to monitoring through its own buttons. IsConnected and IsMonitoring are read
// straight after the clicks, so both steps must be complete when Click returns; only the server's
// view is polled.
void ConnectionTest::ConnectAndStart(WindowFixture& fixture, const SimServer& server) {
    fixture.Field(ServerField)->setText(ServerName(server));
    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(fixture.Window().IsConnected());
    fixture.Click(fixture.Button(MonitoringButton));
    QVERIFY(fixture.Window().IsMonitoring());
    // Waits until the server has the stream too, so that a test can emit an event right after this
    // call and have it reach the window.
    QTRY_COMPARE_WITH_TIMEOUT(server.OpenStreamCount(), 1, kWait);
}

void ConnectionTest::connectsToTheServerInTheField() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.FocusField(ServerField);
    fixture.Type(ServerName(*server));
    fixture.Click(fixture.Button(ConnectButton));

    QVERIFY(fixture.dialogs.boxes.isEmpty());
    QVERIFY(window.IsConnected());
    QCOMPARE(window.windowTitle(), kConnected);
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Disconnect"));
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    QVERIFY(fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(!fixture.Field(ServerField)->isEnabled());
    QCOMPARE(window.EventObjectName(), std::wstring(L"Events"));
    // The window can be connected before the server has counted the session, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionCount(), 1, kWait);

    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(!window.IsConnected());
    QCOMPARE(window.windowTitle(), kDisconnected);
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Connect"));
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(fixture.Field(ServerField)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionCount(), 0, kWait);
}

void ConnectionTest::fieldLeftAtLocalhostConnectsToLocalhost() {
    SimServer server;
    std::string error;
    // The field has no port, so the server must take the client's default one, and StartServer
    // with its port 0 will not do. When Start fails, the test is skipped rather than failed, as
    // the port belongs to the machine.
    if (!server.Start("127.0.0.1", VymWirelace::WirelaceClient::kDefaultPort, error))
        QSKIP("the default port is in use on this machine");
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    QCOMPARE(fixture.Field(ServerField)->text(), QStringLiteral("localhost"));
    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(window.IsConnected());
    QTRY_COMPARE_WITH_TIMEOUT(server.SessionCount(), 1, kWait);
}

void ConnectionTest::refusedConnectionShowsTheBoxAndStaysDisconnected() {
    unsigned short port = 0;
    {
        auto server = StartServer();
        QVERIFY(server);
        port = server->Port();
    }  // stopped: nothing listens there now
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Field(ServerField)->setText(QStringLiteral("127.0.0.1:%1").arg(port));
    fixture.Click(fixture.Button(ConnectButton));

    // Size first: QCOMPARE returns on a mismatch, so constFirst() is not called on an empty list.
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes.constFirst().caption, QStringLiteral("Zelvane"));
    QCOMPARE(fixture.dialogs.boxes.constFirst().text,
             QStringLiteral("Connection Failed, Please check log file for details"));
    QVERIFY(fixture.dialogs.boxes.constFirst().icon == MessageBoxIcon::Exclamation);
    QVERIFY(!window.IsConnected());
    QCOMPARE(window.windowTitle(), kDisconnected);
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Connect"));
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(fixture.Field(ServerField)->isEnabled());
}

void ConnectionTest::discoveryPicksTheFirstEventAcqEntExactly() {
    // Each entry is a trap or the answer: Lower differs in case only, Source has another type,
    // Chosen is the first exact match, and Second would win if the last match were taken.
    auto server = StartServer({{"Lower", "eventacqent"},
                               {"Source", "AcqSourceEnt"},
                               {"Chosen", "EventAcqEnt"},
                               {"Second", "EventAcqEnt"}});
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Field(ServerField)->setText(ServerName(*server));
    fixture.Click(fixture.Button(ConnectButton));
    QCOMPARE(window.EventObjectName(), std::wstring(L"Chosen"));
    QVERIFY(fixture.dialogs.boxes.isEmpty());

    // Without any event object the name of the earlier discovery stays.
    fixture.Click(fixture.Button(ConnectButton));
    // The click before this disconnected, so the list changes between two connections and the next
    // click looks through the new one.
    server->SetObjects({{"Lower", "eventacqent"}});
    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(window.IsConnected());
    QCOMPARE(window.EventObjectName(), std::wstring(L"Chosen"));
}

void ConnectionTest::startMonitoringLocksPanelAndButtons() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    fixture.Click(fixture.Button(AddEventButton));
    // These values go straight into the table without touching the panel, so the click on row 0
    // below has to fetch them from there.
    fixture.eventTable.SetEventID(0, L"5");
    fixture.eventTable.AddResponse(0, L"Reward 1");
    fixture.eventTable.AddResponse(0, L"Tone 2");
    ConnectAndStart(fixture, *server);

    QCOMPARE(window.windowTitle(), kMonitoring);
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Stop Monitoring Events"));
    QVERIFY(fixture.Button(MonitoringButton)->isEnabled());
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Disconnect"));
    for (const int id : {AddEventButton, OpenFileButton, SaveFileButton, RemoveEventButton,
                         AddResponseButton, RemoveResponseButton})
        QVERIFY2(!fixture.Button(id)->isEnabled(), qPrintable(QString::number(id)));
    QTRY_VERIFY(fixture.HasMessage(kTurnedOn));

    // Locked: a click on a row shows its values in disabled fields, and its
    // responses in a disabled list without a selection.
    fixture.ClickEventRow(0);
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(EventIDField)->text(), QStringLiteral("5"));
    for (const int field : {EventStringField, EventIDField, TTLValueField})
        QVERIFY(!fixture.Field(field)->isEnabled());
    // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(fixture.ResponseItems(), (QStringList{"Reward 1", "Tone 2"}));
    QVERIFY(!fixture.ResponseList()->isEnabled());
    QVERIFY(fixture.ResponseList()->selectedItems().isEmpty());
    QVERIFY(fixture.EventList()->isEnabled());

    // Stop gives everything back.
    fixture.Click(fixture.Button(MonitoringButton));
    QVERIFY(!window.IsMonitoring());
    QCOMPARE(window.windowTitle(), kConnected);
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    for (const int id : {AddEventButton, OpenFileButton, SaveFileButton, RemoveEventButton})
        QVERIFY(fixture.Button(id)->isEnabled());
    QVERIFY(fixture.Field(EventIDField)->isEnabled());
    // Index 1 is the last of the two responses: the selection that was absent while locked is
    // back, on the last line.
    QVERIFY(fixture.ResponseList()->item(1)->isSelected());
    QTRY_VERIFY(fixture.HasMessage(kTurnedOff));
    QTRY_COMPARE_WITH_TIMEOUT(server->OpenStreamCount(), 0, kWait);
}

void ConnectionTest::matchingEventSendsTheConfiguredCommandsInOrder() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    fixture.Open();
    // Row 0 is the one to match, with a pause between its two commands. Row 1 has a different
    // name, and its response shows whether rows that do not match stay quiet.
    fixture.eventTable.AddEvent(L"TrialStart", L"3", L"");
    fixture.eventTable.AddResponse(0, L"SetOutput 1");
    fixture.eventTable.AddResponse(0, L"-delay 5");
    fixture.eventTable.AddResponse(0, L"SetOutput 0");
    fixture.eventTable.AddEvent(L"Other", L"", L"");
    fixture.eventTable.AddResponse(1, L"Never");
    fixture.Window().RebuildEventList();
    ConnectAndStart(fixture, *server);

    // The name differs in case from TrialStart, so the match has to ignore case; the ID 3 is the
    // same as the row's.
    server->EmitEvent("trialstart", 3, 99);
    // Three responses give two commands: -delay 5 is carried out by the window and is not sent.
    // The count is polled, and the order compared once both are there.
    QTRY_COMPARE_WITH_TIMEOUT(ReceivedCommands(*server).size(), 2, kWait);
    QCOMPARE(ReceivedCommands(*server), (QStringList{"SetOutput 1", "SetOutput 0"}));

    // The server can have the last command before the window has shown its messages, so the
    // snapshot is taken only after the closing message.
    QTRY_VERIFY_WITH_TIMEOUT(fixture.HasMessage("Response execution complete"), kWait);
    const QStringList messages = MessagesInOrder(fixture);
    const int match = IndexOfPrefix(messages, "Event Match Found, executing response.");
    QVERIFY(match >= 0);
    QVERIFY(messages.at(match).contains("EventString: TrialStart, ID: 3"));
    const int first = IndexOfPrefix(messages, "Command: SetOutput 1 was successfully sent.", match);
    const int second =
        IndexOfPrefix(messages, "Command: SetOutput 0 was successfully sent.", first);
    QVERIFY(first > match);
    QVERIFY(second > first);
    QVERIFY(IndexOfPrefix(messages, "Sending response command: Never") < 0);
}

void ConnectionTest::disconnectWhileMonitoringTurnsMonitoringOffFirst() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    ConnectAndStart(fixture, *server);
    fixture.Click(fixture.Button(ClearMessagesButton));

    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(!window.IsMonitoring());
    QVERIFY(!window.IsConnected());
    // The turn-off line is written only after the stream was closed on the live
    // connection, so it precedes the disconnect.
    QTRY_VERIFY(fixture.HasMessage(kTurnedOff));
    // Not polled: the line above is written after the stream is closed, so the server must have
    // let it go by now. The session may end a little later, and is polled.
    QCOMPARE(server->OpenStreamCount(), 0);
    QCOMPARE(window.windowTitle(), kDisconnected);
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionCount(), 0, kWait);
}

// Covers the odd state of monitoring without being connected. A refused close leaves the
// monitoring flag set, and the panel follows that flag, not the connection, so it stays locked
// until a later Stop succeeds.
void ConnectionTest::disconnectWhoseStreamStaysOpenKeepsThePanelLocked() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    ConnectAndStart(fixture, *server);

    // The server no longer knows the event object, so it refuses to close its
    // stream; the disconnect goes on all the same.
    server->SetObjects({});
    // The stream was opened while the server still had its objects; only the closing meets the
    // empty list.
    fixture.Click(fixture.Button(ConnectButton));
    QTRY_VERIFY(fixture.HasMessage(
        "Error closing stream for event object(Events), please see the Wirelace log file for "
        "more details"));
    QVERIFY(!fixture.HasMessage(kTurnedOff));
    QVERIFY(!window.IsConnected());
    QVERIFY(window.IsMonitoring());
    QCOMPARE(window.windowTitle(), kDisconnected);
    QVERIFY(fixture.Field(ServerField)->isEnabled());
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Connect"));
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Stop Monitoring Events"));
    // It reads Stop but cannot be pressed, since closing the stream needs a connection.
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    for (const int id : {AddEventButton, OpenFileButton, SaveFileButton, RemoveEventButton})
        QVERIFY2(!fixture.Button(id)->isEnabled(), qPrintable(QString::number(id)));
    QVERIFY(!fixture.Field(EventStringField)->isEnabled());

    // The next Connect finds the window Monitoring, and Stop closes the stream.
    server->SetObjects(SimServer::DefaultObjects());
    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(window.IsConnected());
    // The title goes straight to Monitoring, with no second press of the start button, because the
    // flag was never cleared.
    QCOMPARE(window.windowTitle(), kMonitoring);
    QVERIFY(fixture.Button(MonitoringButton)->isEnabled());
    fixture.Click(fixture.Button(MonitoringButton));
    QVERIFY(!window.IsMonitoring());
    QCOMPARE(window.windowTitle(), kConnected);
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QVERIFY(fixture.Field(EventStringField)->isEnabled());
    QTRY_VERIFY(fixture.HasMessage(kTurnedOff));
}

void ConnectionTest::closingWhileMonitoringDisconnectsBeforeTheAutosave() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    fixture.Open();
    fixture.Click(fixture.Button(AddEventButton));
    ConnectAndStart(fixture, *server);
    fixture.CloseAndDestroy();
    QTRY_COMPARE_WITH_TIMEOUT(server->SessionCount(), 0, kWait);
    QCOMPARE(server->OpenStreamCount(), 0);
    QVERIFY(std::filesystem::exists(fixture.File("LastZelvane.cfg")));
    QVERIFY(fixture.dialogs.boxes.isEmpty());
}

void ConnectionTest::stoppedSimulatorLeavesTheWindowResponsive() {
    auto server = StartServer();
    QVERIFY(server);
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"Stimulus", L"", L"");
    fixture.eventTable.AddResponse(0, L"First");
    fixture.eventTable.AddResponse(0, L"Second");
    window.RebuildEventList();
    ConnectAndStart(fixture, *server);

    // The server takes the first command and then goes away without a reply.
    server->SetHoldReplies(true);
    server->EmitEvent("Stimulus", 1, 1);
    // Exactly one command although the event has two: Second is not sent while the reply to First
    // is outstanding. The std::size_t is there because QCOMPARE wants both sides of the same type.
    QTRY_COMPARE_WITH_TIMEOUT(server->CommandCount(), std::size_t(1), kWait);
    // Stopped only after the command has arrived, so the loss falls between a command and its
    // reply.
    server->Stop();

    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.HasMessage("Error sending command: First, please see the Wirelace logfile for "
                           "more information"),
        kWait);
    // The run goes on after the first failure: Second is reported with an error of its own.
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.HasMessage("Error sending command: Second, please see the Wirelace logfile for "
                           "more information"),
        kWait);

    // The window still answers the operator.
    fixture.ClickEventRow(0);
    QCOMPARE(window.CurrentEvent(), 0);
    QCOMPARE(fixture.Field(EventStringField)->text(), QStringLiteral("Stimulus"));

    // The window has seen the loss and retries; Disconnect ends the retries.
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(),
                              QStringLiteral("Zelvane v2.1.0 - Reconnecting to Server"), kWait);
    // The Connect button works as Disconnect while the window retries, though there is no
    // connection at that moment.
    fixture.Click(fixture.Button(ConnectButton));
    QVERIFY(!window.IsConnected());
    // Unlike a refused close, ending the retries clears the monitoring flag, so the panel is free
    // again.
    QVERIFY(!window.IsMonitoring());
    QCOMPARE(window.windowTitle(), kDisconnected);
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QVERIFY(fixture.Field(ServerField)->isEnabled());
}

// Supplies main() and a QApplication. The .moc include below it is needed because the Q_OBJECT
// class is defined in a .cpp file.
QTEST_MAIN(ConnectionTest)
#include "ConnectionTest.moc"

// The window against zelvane-sim running as a separate process, when the server
// goes away: the loss is reported and shown, monitoring resumes when the server
// is back, the operator can end the retries, and Stop Monitoring after a burst
// stops the commands.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "logging/LogFile.h"
#include "record/SessionRecord.h"
#include "tests/ui/SimProcess.h"
#include "tests/ui/WindowFixture.h"
#include "text/Utf8.h"
#include "ui/ControlIds.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace ControlId;

namespace {

const QString kDisconnected = QStringLiteral("Zelvane v2.1.0 - Disconnected from Server");
const QString kConnected = QStringLiteral("Zelvane v2.1.0 - Connected to Server");
const QString kMonitoring =
    QStringLiteral("Zelvane v2.1.0 - Connected to Server: Monitoring Events");
const QString kReconnecting = QStringLiteral("Zelvane v2.1.0 - Reconnecting to Server");
// Milliseconds, and a limit rather than a pause: the QTRY macros keep the event loop running and
// return as soon as the condition holds.
constexpr int kWait = 10000;

// The log file's lines so far (it is flushed after every line).
QStringList LogLines() {
    QFile file(QString::fromStdWString(LogFile::GetFullPath()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

// The client library's log file's lines so far (it is flushed after every line).
QStringList ClientLogLines(const WindowFixture& fixture) {
    const QDir folder(QString::fromStdString(fixture.Directory().string()));
    const QStringList logs =
        folder.entryList({QStringLiteral("ZelvaneWirelaceLogFile_*.txt")}, QDir::Files);
    // The pattern has to match exactly one file. None yet, or several, gives no lines, and the
    // polling in operatorEndsTheRetries simply asks again.
    if (logs.size() != 1) return {};
    QFile file(folder.filePath(logs.constFirst()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
}

// Counts lines, not occurrences: a line that holds the text twice adds 1. The match is
// case-sensitive.
int CountContaining(const QStringList& lines, const QString& text) {
    int count = 0;
    for (const QString& line : lines) count += line.contains(text) ? 1 : 0;
    return count;
}

}  // namespace

// QTest runs the private slots as tests, in the order declared; a slot whose name ends in _data is
// not a test itself but fills the rows for its namesake.
class ConnectionLossTest : public QObject {
    Q_OBJECT

  private slots:
    void lossWhileMonitoringResumesWhenTheServerIsBack();
    void lossWhileConnectedShowsTheBoxAndDisconnects();
    void operatorEndsTheRetries_data();
    void operatorEndsTheRetries();
    void stopAfterABurstSendsOnlyTheRunInProgress();

  private:
    void ConnectAndStart(WindowFixture& fixture, const SimProcess& server, bool monitor = true);
};

// Sets the field, then presses the buttons as the operator would. Each title is compared straight
// after its click, without polling, so connecting and starting must be finished when Click
// returns. With monitor false it stops at the connected state.
void ConnectionLossTest::ConnectAndStart(WindowFixture& fixture, const SimProcess& server,
                                         bool monitor) {
    fixture.Field(ServerField)->setText(server.ServerName());
    fixture.Click(fixture.Button(ConnectButton));
    QCOMPARE(fixture.Window().windowTitle(), kConnected);
    if (!monitor) return;
    fixture.Click(fixture.Button(MonitoringButton));
    QCOMPARE(fixture.Window().windowTitle(), kMonitoring);
}

void ConnectionLossTest::lossWhileMonitoringResumesWhenTheServerIsBack() {
    SimProcess server;
    QVERIFY(server.Start());
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"Stimulus", L"", L"");
    fixture.eventTable.AddResponse(0, L"Reward 1");
    window.RebuildEventList();
    ConnectAndStart(fixture, server);

    server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), kReconnecting, kWait);
    const QString lost = QStringLiteral("Connection to server(%1) lost: ").arg(server.ServerName());
    QTRY_VERIFY(CountContaining(fixture.Messages(), lost) == 1);
    // The whole log may hold one error line at this point, so attempts that have failed by now
    // must not have added their own.
    QCOMPARE(CountContaining(LogLines(), QStringLiteral("-*  ERROR  *- ")), 1);
    QVERIFY(!fixture.Button(AddEventButton)->isEnabled());  // the table stays as it is
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Stop Monitoring Events"));

    // The same port again, because the retries go to the server name the window first connected
    // to.
    QVERIFY(server.Start(server.Port()));
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), kMonitoring, kWait);
    QTRY_VERIFY(fixture.HasMessage(
        QStringLiteral("Connection to server(%1) restored, events monitoring has been resumed.")
            .arg(server.ServerName())));
    QCOMPARE(window.EventObjectName(), std::wstring(L"Events"));
    QCOMPARE(fixture.eventTable.GetEventCount(), 1);

    // Shows that the stream is really open again, not just the title restored. No event was sent
    // before the kill, so the one command expected can only come from this one.
    server.SendEvent("Stimulus", 1, 1);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands(), QStringList{"Reward 1"}, kWait);
}

void ConnectionLossTest::lossWhileConnectedShowsTheBoxAndDisconnects() {
    SimProcess server;
    QVERIFY(server.Start());
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    ConnectAndStart(fixture, server, false);

    // The same kill as in the test above, but without monitoring: the window gives up and shows
    // the box instead of retrying.
    server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), kDisconnected, kWait);
    QVERIFY(!window.IsConnected());
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Connect"));
    QVERIFY(!fixture.Button(MonitoringButton)->isEnabled());
    QVERIFY(fixture.Field(ServerField)->isEnabled());
    QCOMPARE(fixture.dialogs.boxes.size(), 1);
    QCOMPARE(fixture.dialogs.boxes[0].text,
             QStringLiteral("Connection to Server Lost, Please check log file for details"));
    QCOMPARE(fixture.dialogs.boxes[0].caption, QStringLiteral("Zelvane"));
    QTRY_VERIFY(CountContaining(
                    fixture.Messages(),
                    QStringLiteral("Connection to server(%1) lost: ").arg(server.ServerName())) ==
                1);
}

void ConnectionLossTest::operatorEndsTheRetries_data() {
    QTest::addColumn<int>("button");
    QTest::newRow("Stop Monitoring") << int(MonitoringButton);
    QTest::newRow("Disconnect") << int(ConnectButton);
}

void ConnectionLossTest::operatorEndsTheRetries() {
    QFETCH(int, button);
    SimProcess server;
    QVERIFY(server.Start());
    WindowFixture fixture;
    SessionRecord record;
    std::wstring reason;
    QVERIFY(record.Open(FromUtf8(fixture.File("record.jsonl").string()), reason) == 0);
    fixture.eventTable.SetRunObserver(&record);
    ZelvaneDlg& window = fixture.Open();
    ConnectAndStart(fixture, server);

    server.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(window.windowTitle(), kReconnecting, kWait);
    // At least one attempt has failed.
    QTRY_VERIFY_WITH_TIMEOUT(
        CountContaining(ClientLogLines(fixture), QStringLiteral(" Error connecting ")) >= 1, kWait);
    fixture.Click(fixture.Button(button));
    // Even Stop Monitoring leads to Disconnected here, not to Connected: during the retries there
    // is no connection to fall back to.
    QCOMPARE(window.windowTitle(), kDisconnected);
    // The focus stays on the button used, or goes to the event list when that
    // button is disabled now: never on to Clear Message Window, which the next
    // Space would press.
    QCOMPARE(QApplication::focusWidget(), button == MonitoringButton
                                              ? static_cast<QWidget*>(fixture.EventList())
                                              : fixture.Button(button));
    // The end of the retries is the end of monitoring, in the log and the record:
    // on, off when the connection was lost, off when the operator ended it.
    const QStringList lines = LogLines();
    QCOMPARE(CountContaining(lines, QStringLiteral(" was ended, disconnected from the server.")),
             1);
    // One such line against two off entries in the record below: the loss itself is recorded but
    // does not write this message.
    QCOMPARE(CountContaining(lines, QStringLiteral(" - Events monitoring has been turned off.")),
             1);
    // value(0) gives the first match, or an empty string when there is none. The counts above have
    // already shown that both lines exist, so indexOf does not return -1 for either.
    const QString ended = lines.filter(QStringLiteral(" was ended, disconnected")).value(0);
    const QString off = lines.filter(QStringLiteral("turned off.")).value(0);
    QVERIFY(lines.indexOf(ended) < lines.indexOf(off));
    // Detached before it is closed, so the table reports nothing more to the record and the file
    // read next is complete.
    fixture.eventTable.SetRunObserver(nullptr);
    record.Close();
    QFile recordFile(QString::fromStdString(fixture.File("record.jsonl").string()));
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    // trimmed() drops the last line end, so three records give three pieces and not a fourth,
    // empty one.
    const QList<QByteArray> recorded = recordFile.readAll().trimmed().split('\n');
    QCOMPARE(recorded.size(), 3);
    QVERIFY(recorded[0].contains("\"type\":\"monitoring\"") && recorded[0].contains("\"on\":true"));
    for (const QByteArray& line : recorded.mid(1))
        QVERIFY(line.contains("\"type\":\"monitoring\"") && line.contains("\"on\":false"));
    QVERIFY(!window.IsConnected());
    QVERIFY(!window.IsMonitoring());
    QVERIFY(fixture.Button(AddEventButton)->isEnabled());
    QVERIFY(fixture.Button(OpenFileButton)->isEnabled());
    QCOMPARE(fixture.Button(MonitoringButton)->text(), QStringLiteral("Start Monitoring Events"));
    QCOMPARE(fixture.Button(ConnectButton)->text(), QStringLiteral("Connect"));

    // The retries have ended: a server back on the port is not reached.
    QVERIFY(server.Start(server.Port()));
    // That nothing happens cannot be polled for, so this waits a fixed time. It proves something
    // only while it is longer than the pause between two attempts.
    QTest::qWait(2500);
    QCOMPARE(window.windowTitle(), kDisconnected);
    QVERIFY(fixture.dialogs.boxes.isEmpty());
}

// Builds a backlog, stops in the middle of it and counts what is still sent. 300 events at 20 ms
// or more each need at least 6 seconds, so a stop after about 5 commands leaves nearly all runs
// pending.
void ConnectionLossTest::stopAfterABurstSendsOnlyTheRunInProgress() {
    SimProcess server;
    QVERIFY(server.Start());
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"Burst", L"", L"");
    fixture.eventTable.AddResponse(0, L"-delay 20");
    fixture.eventTable.AddResponse(0, L"Pulse");
    window.RebuildEventList();
    ConnectAndStart(fixture, server);

    QByteArray burst;
    for (int i = 0; i < 300; ++i) burst += "event Burst 1 1\n";
    server.SendLines(burst);
    QTRY_VERIFY_WITH_TIMEOUT(server.Commands().size() >= 5, kWait);

    const QString sending = QStringLiteral("Sending response command: Pulse");
    fixture.Click(fixture.Button(MonitoringButton));
    // Taken right after the click, so anything above this count was sent after the stop.
    const int sentAtStop = CountContaining(LogLines(), sending);
    QCOMPARE(window.windowTitle(), kConnected);

    QTest::qWait(1000);  // the backlog would have sent about 50 more by now
    const QStringList log = LogLines();
    const int sentAfterStop = CountContaining(log, sending) - sentAtStop;
    // One more is allowed: a run that was in its delay when the button was pressed may still send
    // its Pulse.
    QVERIFY2(sentAfterStop <= 1, qPrintable(QString::number(sentAfterStop)));
    // The server must have received what the log says was sent: 6 at the stop and 1 after it, for
    // example, give 7. The delay line does not count, as it is not sent. Polled because the last
    // command may still be on its way.
    QTRY_COMPARE(server.Commands().size(), sentAtStop + sentAfterStop);
    QCOMPARE(CountContaining(log, QStringLiteral("-* WARNING *- ")), 1);
    QCOMPARE(CountContaining(log, QStringLiteral("pending runs of the responses of EventString: "
                                                 "Burst were dropped")),
             1);
    QCOMPARE(fixture.eventTable.GetPendingRuns(0), 0);
}

QTEST_MAIN(ConnectionLossTest)
#include "ConnectionLossTest.moc"

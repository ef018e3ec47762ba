// The README's first session, step by step with real clicks and keys, against
// the zelvane-sim program itself started with --demo on a free loopback port.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "tests/ui/WindowFixture.h"
#include "ui/CLBEditorWnd.h"
#include "ui/ControlIds.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace ControlId;

class FirstSessionTest : public QObject {
    Q_OBJECT

  private slots:
    void readmeFirstSession();

  private:
    // Adds a response to the current event and replaces its default text by typing in the list's
    // own editor.
    void EditLastResponse(WindowFixture& fixture, const QString& text);
};

void FirstSessionTest::EditLastResponse(WindowFixture& fixture, const QString& text) {
    fixture.Click(fixture.Button(AddResponseButton));
    // New responses go to the end of the list and become selected, so one click on the last row
    // opens the editor.
    const int last = fixture.ResponseList()->count() - 1;
    fixture.ClickResponse(last);  // already selected: this click edits
    QVERIFY(fixture.Window().ActiveEditor());
    // Selecting everything lets the typed text replace the default response text instead of
    // joining it.
    fixture.Window().ActiveEditor()->selectAll();
    fixture.Type(text);
    fixture.Key(Qt::Key_Return);
    // Return closes the editor. Waiting for that keeps the next call from meeting an editor that
    // is still open.
    QTRY_VERIFY(!fixture.Window().ActiveEditor());
}

void FirstSessionTest::readmeFirstSession() {
    QProcess simulator;
    simulator.setProgram(QStringLiteral(ZELVANE_SIM_PATH));
    // Port 0 makes the system choose a free port, so the real number is known only from the
    // simulator's first output line.
    simulator.setArguments({"--bind", "127.0.0.1", "--port", "0", "--demo"});
    simulator.start();
    QVERIFY(simulator.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(simulator.canReadLine(), 10000);
    const QString listening = QString::fromUtf8(simulator.readLine()).trimmed();
    const QRegularExpressionMatch port =
        QRegularExpression(QStringLiteral(R"(^listening on 127\.0\.0\.1:(\d+)$)")).match(listening);
    QVERIFY2(port.hasMatch(), qPrintable(listening));

    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    QCOMPARE(window.windowTitle(), QStringLiteral("Zelvane v2.1.0 - Disconnected from Server"));

    // 2. Connect (to the simulator's port instead of the default one).
    fixture.FocusField(ServerField);
    fixture.Type("localhost:" + port.captured(1));
    fixture.Click(fixture.Button(ConnectButton));
    // The title is compared without a retry, so the connection must be complete when the click
    // returns.
    QCOMPARE(window.windowTitle(), QStringLiteral("Zelvane v2.1.0 - Connected to Server"));

    // 3. Add Event, TrialStart, Tab.
    fixture.Click(fixture.Button(AddEventButton));
    fixture.FocusField(EventStringField);
    fixture.Type("TrialStart");
    fixture.Key(Qt::Key_Tab);
    QCOMPARE(fixture.Row(0), (QStringList{"TrialStart", "", ""}));

    // 4. Three responses, edited in place.
    EditLastResponse(fixture, "SetOutput 1");
    EditLastResponse(fixture, "-delay 500");
    EditLastResponse(fixture, "SetOutput 0");
    QCOMPARE(fixture.ResponseItems(), (QStringList{"SetOutput 1", "-delay 500", "SetOutput 0"}));

    // 5. Start monitoring.
    fixture.Click(fixture.Button(MonitoringButton));
    QTRY_VERIFY(fixture.HasMessage("Events monitoring has been turned on."));

    // 6. The next demo TrialStart runs the list (one comes every 10 seconds).
    QTRY_VERIFY_WITH_TIMEOUT(fixture.HasMessage("Response execution complete"), 25000);
    QStringList messages;
    // Messages() starts with the newest line; prepending each one puts them in order of time, so
    // what follows the match in the list also followed it in time.
    for (const QString& line : fixture.Messages()) messages.prepend(MessageOf(line));
    const int match = messages.indexOf(
        QRegularExpression(QStringLiteral("^Event Match Found, executing response\\. .*"
                                          "EventString: TrialStart, ID: 0, TTL, 0$")));
    QVERIFY2(match >= 0, qPrintable(messages.join('\n')));
    // The delay shows up only as a processed command, with no "Sending" line and no reply, because
    // it is not sent to the server.
    const QStringList expected{
        "Sending response command: SetOutput 1",
        "Command: SetOutput 1 was successfully sent.  reply: OK: SetOutput 1",
        "Command: 500 was successfully processed.",
        "Sending response command: SetOutput 0",
        "Command: SetOutput 0 was successfully sent.  reply: OK: SetOutput 0",
        "Response execution complete"};
    // The six lines must follow the match directly; any other message between them fails the
    // comparison.
    QCOMPARE(messages.mid(match + 1, expected.size()), expected);
    QByteArray received;
    // readAll() hands out each byte once, so every retry adds the new output to what was already
    // received. Otherwise the line for SetOutput 1 could be lost before the order is checked.
    QTRY_VERIFY_WITH_TIMEOUT((received += simulator.readAll()).contains("command: SetOutput 0"),
                             5000);
    QVERIFY(received.indexOf("command: SetOutput 1") < received.indexOf("command: SetOutput 0"));

    // 7. Stop, close: the setup is kept in LastZelvane.cfg.
    fixture.Click(fixture.Button(MonitoringButton));
    // The test closes the window only after monitoring has been reported off.
    QTRY_VERIFY(fixture.HasMessage("Events monitoring has been turned off."));
    fixture.CloseAndDestroy();
    QVERIFY(std::filesystem::exists(fixture.File("LastZelvane.cfg")));

    simulator.terminate();
    // Waiting lets the simulator end before its QProcess goes out of scope.
    QVERIFY(simulator.waitForFinished(5000));
}

QTEST_MAIN(FirstSessionTest)
#include "FirstSessionTest.moc"

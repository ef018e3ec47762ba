// Renders the main window to <build dir>/screenshots/, so that the layout can be
// looked at: main-window.png with a few events and log lines, monitoring.png
// connected to an in-process simulator and monitoring, after two events matched,
// message-tooltip.png with the tooltip of a message line too long for the list,
// over the window, statistics.png, the Run Statistics window after a few
// hundred events, shown twenty seconds after monitoring stopped (an event with
// more runs than are kept one by one has its percentiles marked), and
// long-response-editing.png, a response longer than its list being edited at its
// end.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/ZelvaneDlg.h"

#include "logging/LogFile.h"
#include "simulator/SimServer.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"
#include "ui/RunStatisticsDlg.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QTreeView>

namespace {

void SavePixmap(const QPixmap& picture, const QWidget& window, const QString& name) {
    const QString directory = QStringLiteral(ZELVANE_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(directory));
    const QString file = directory + QLatin1Char('/') + name;
    QVERIFY(picture.save(file));
    qInfo("%s (%dx%d) rendered to %s", qPrintable(window.windowTitle()), window.width(),
          window.height(), qPrintable(file));
}

void Save(QWidget& window, const QString& name) {
    SavePixmap(window.grab(), window, name);
}

// The tooltip window on show, or nullptr.
QWidget* ShownTooltip() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible() && widget->inherits("QTipLabel")) return widget;
    return nullptr;
}

}  // namespace

class ScreenshotTest : public QObject {
    Q_OBJECT

  private slots:
    void renderMainWindow();
    void renderMonitoring();
    void renderMessageTooltip();
    void renderStatistics();
    void renderLongResponseEditing();
};

void ScreenshotTest::renderMainWindow() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(ControlId::AddEventButton));
    fixture.eventTable.SetEventString(1, L"Trial Start");
    fixture.eventTable.SetEventID(1, L"12");
    window.RebuildEventList();
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    fixture.ClickEventRow(2);
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned on.");
    LogFile::WriteToLog(LOG_ERROR,
                        L"EventProcessor::SetEventID() - Error, the event ID(abc) must "
                        L"be a numeric value");
    QTRY_VERIFY(fixture.HasMessage(QStringLiteral("Events monitoring has been turned on.")));
    Save(window, QStringLiteral("main-window.png"));
}

void ScreenshotTest::renderMonitoring() {
    SimServer server;
    server.KeepCommands(16);
    std::string error;
    QVERIFY2(server.Start("127.0.0.1", 0, error), error.c_str());
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"TrialStart", L"1", L"");
    fixture.eventTable.AddResponse(0, L"SetOutput 1");
    fixture.eventTable.AddResponse(0, L"-delay 5");
    fixture.eventTable.AddResponse(0, L"SetOutput 0");
    fixture.eventTable.AddEvent(L"Reward", L"", L"4");
    fixture.eventTable.AddResponse(1, L"Dispense 2");
    window.RebuildEventList();
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));

    fixture.Field(ControlId::ServerField)
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    fixture.Click(fixture.Button(ControlId::ConnectButton));
    fixture.Click(fixture.Button(ControlId::MonitoringButton));
    QVERIFY(window.IsMonitoring());
    QTRY_COMPARE_WITH_TIMEOUT(server.OpenStreamCount(), 1, 10000);
    server.EmitEvent("TrialStart", 1, 0);
    server.EmitEvent("Reward", 9, 4);
    QTRY_COMPARE_WITH_TIMEOUT(server.Commands().size(), size_t(3), 10000);
    // Both runs have ended, and their lines have reached the list.
    QTRY_VERIFY_WITH_TIMEOUT(
        fixture.Messages().filter(QStringLiteral("Response execution complete")).size() == 2,
        10000);
    fixture.ClickEventRow(0);
    Save(window, QStringLiteral("monitoring.png"));
    fixture.Click(fixture.Button(ControlId::ConnectButton));
}

void ScreenshotTest::renderMessageTooltip() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.Click(fixture.Button(ControlId::ClearMessagesButton));
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned off.");
    LogFile::WriteToLog(
        LOG_ERROR,
        L"ConfigFileProcessor::ProcessScript() - Error, the following command line failed to "
        L"execute.  Line Number: 4, Command Line: \t-AddEventResponse 0 SetOutput 1 "
        L"\"Trial Start\" -delay 250 and a further stretch of arguments past the list's edge");
    QTRY_COMPARE(fixture.MessageCount(), 2);
    QTreeView& list = *fixture.MessageList();
    // Near the line's start, where the tooltip has room beside the pointer.
    const QPoint onRow(40, list.visualRect(list.model()->index(0, 0)).center().y());
    QTest::mouseMove(list.viewport(), onRow);
    QHelpEvent help(QEvent::ToolTip, onRow, list.viewport()->mapToGlobal(onRow));
    QApplication::sendEvent(list.viewport(), &help);
    QTRY_VERIFY(ShownTooltip() != nullptr);
    QWidget* tooltip = ShownTooltip();

    QPixmap picture = window.grab();
    {
        QPainter painter(&picture);
        painter.drawPixmap(window.mapFromGlobal(tooltip->pos()), tooltip->grab());
    }
    SavePixmap(picture, window, QStringLiteral("message-tooltip.png"));
    QToolTip::hideText();
}

void ScreenshotTest::renderStatistics() {
    SimServer server;
    std::string error;
    QVERIFY2(server.Start("127.0.0.1", 0, error), error.c_str());
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"TrialStart", L"1", L"");
    fixture.eventTable.AddResponse(0, L"SetOutput 1");
    fixture.eventTable.AddResponse(0, L"-delay 3");
    fixture.eventTable.AddResponse(0, L"SetOutput 0");
    fixture.eventTable.AddEvent(L"Reward", L"", L"4");
    fixture.eventTable.AddResponse(1, L"Dispense 2");
    fixture.eventTable.AddEvent(L"Lick", L"", L"");
    fixture.eventTable.AddResponse(2, L"-delay 1");
    fixture.eventTable.AddResponse(2, L"Mark lick");
    fixture.eventTable.AddEvent(L"Timeout", L"", L"");
    window.RebuildEventList();
    fixture.Field(ControlId::ServerField)
        ->setText(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    fixture.Click(fixture.Button(ControlId::ConnectButton));
    fixture.Click(fixture.Button(ControlId::MonitoringButton));
    QTRY_COMPARE_WITH_TIMEOUT(server.OpenStreamCount(), 1, 10000);
    // Trials now and then in quick succession, so that some wait for the run
    // before theirs; rewards and licks in between.
    const auto completed = [&] { return fixture.statistics.Take(4).total.completed; };
    std::uint64_t emitted = 0;
    for (int round = 0; round < 40; ++round) {
        const int trials = 1 + (round * 7) % 4;
        for (int i = 0; i < trials; ++i) server.EmitEvent("TrialStart", 1, 0);
        server.EmitEvent("Reward", static_cast<std::uint16_t>(round), 4);
        const int licks = 6 + round % 3;  // more than are kept one by one
        for (int i = 0; i < licks; ++i) server.EmitEvent("Lick", 0, 0);
        emitted += trials + 1 + licks;
        QTRY_COMPARE_WITH_TIMEOUT(completed(), emitted, 10000);
        QTest::qWait(round % 5 == 0 ? 40 : 5);
    }
    fixture.Click(fixture.Button(ControlId::MonitoringButton));
    QVERIFY(!window.IsMonitoring());
    // The main window at the screen's left, as a lab keeps it: the statistics
    // window has the room for its whole size beside it.
    window.move(window.screen()->availableGeometry().topLeft());
    window.ShowRunStatistics();
    RunStatisticsDlg* statistics = window.StatisticsWindow();
    // Twenty seconds after the Stop, as the clock moves the last minute on.
    const std::uint64_t later = RunObserver::Now() + 20'000'000;
    statistics->SetClock([later] { return later; });
    statistics->OnClockTick();
    QVERIFY(QTest::qWaitForWindowExposed(statistics));
    Save(*statistics, QStringLiteral("statistics.png"));
    fixture.Click(fixture.Button(ControlId::ConnectButton));
}

void ScreenshotTest::renderLongResponseEditing() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    fixture.eventTable.AddEvent(L"TrialStart", L"1", L"");
    fixture.eventTable.AddResponse(0, L"SetOutput 1");
    fixture.eventTable.AddResponse(
        0, L"SetStimulus \"grating 45 degrees\" contrast 0.8 duration 250 position left");
    window.RebuildEventList();
    fixture.ResponseList()->setFocus();
    fixture.Key(Qt::Key_F2);
    QVERIFY(window.ActiveEditor());
    fixture.Key(Qt::Key_End);
    fixture.Type(QStringLiteral(" delay 20"));
    Save(window, QStringLiteral("long-response-editing.png"));
    fixture.Key(Qt::Key_Escape);
}

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"

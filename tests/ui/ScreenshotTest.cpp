// Renders the main window, with a few events and log lines, to
// <build dir>/screenshots/main-window.png, so that the layout can be looked at.
#include "ui/ZelvaneDlg.h"

#include "logging/LogFile.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"

#include <QDir>
#include <QTest>

class ScreenshotTest : public QObject {
    Q_OBJECT

private slots:
    void renderMainWindow();
};

void ScreenshotTest::renderMainWindow() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(ControlId::AddEventButton));
    fixture.eventTable.SetEventString(1, L"Trial Start");
    fixture.eventTable.SetEventID(1, L"12");
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    fixture.ClickEventRow(2);
    LogFile::WriteToLog(LOG_NOTICE, L"Events monitoring has been turned on.");
    LogFile::WriteToLog(LOG_ERROR, L"EventProcessor::SetEventID() - Error, the event ID(abc) must "
                                   L"be a numeric value");
    QTest::qWait(50);

    const QString directory = QStringLiteral(ZELVANE_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(directory));
    const QString file = directory + QStringLiteral("/main-window.png");
    QVERIFY(window.grab().save(file));
    qInfo("main window (%dx%d) rendered to %s", window.width(), window.height(),
          qPrintable(file));
}

QTEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"

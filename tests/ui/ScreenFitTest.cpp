// The main window on a screen too small for it: 1600x1200 pixels at twice the
// scale (QT_SCALE_FACTOR=2), 800x600 for the window, as a high-resolution laptop
// shows it. The window shrinks to the screen's free area with its proportions,
// and every control stays on the screen. Renders
// <build dir>/screenshots/scale-2-on-1600x1200.png: the whole screen with the
// window on it.
#include "ui/ZelvaneDlg.h"

#include "tests/support/TempDir.h"
#include "tests/ui/WindowFixture.h"
#include "ui/ControlIds.h"
#include "ui/DialogResource.h"
#include "ui/DialogUnits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <cmath>
#include <cstdlib>

namespace {

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1200;
constexpr double kScale = 2;

}  // namespace

class ScreenFitTest : public QObject {
    Q_OBJECT

  private slots:
    void everyControlStaysOnTheScreen();
};

void ScreenFitTest::everyControlStaysOnTheScreen() {
    WindowFixture fixture;
    ZelvaneDlg& window = fixture.Open();
    for (int i = 0; i < 3; ++i) fixture.Click(fixture.Button(ControlId::AddEventButton));
    fixture.Click(fixture.Button(ControlId::AddResponseButton));
    const QRect available = window.screen()->availableGeometry();
    QCOMPARE(available.size(), QSize(kScreenWidth / 2, kScreenHeight / 2));
    window.move(available.topLeft());
    QTRY_COMPARE(window.frameGeometry().topLeft(), available.topLeft());

    QVERIFY2(available.contains(window.frameGeometry()),
             qPrintable(QStringLiteral("%1x%2 on %3x%4")
                            .arg(window.frameGeometry().width())
                            .arg(window.frameGeometry().height())
                            .arg(available.width())
                            .arg(available.height())));
    // Its proportions are the layout's, within the rounding of a font's metrics.
    const DialogTemplate& layout = MainDialogTemplate();
    const QSize natural =
        DialogUnits(QApplication::font(), &layout).ToPixels(layout.width, layout.height);
    const double naturalRatio = static_cast<double>(natural.width()) / natural.height();
    const double ratio = static_cast<double>(window.width()) / window.height();
    QVERIFY2(std::abs(ratio / naturalRatio - 1) < 0.05,
             qPrintable(QStringLiteral("%1 against %2").arg(ratio).arg(naturalRatio)));
    // Every control, Start Monitoring Events among them, lies on the screen.
    const QList<QWidget*> controls = window.findChildren<QWidget*>();
    int buttons = 0;
    for (const QWidget* control : controls) {
        if (!control->isVisibleTo(&window) || control->isWindow()) continue;
        const QRect onScreen(control->mapToGlobal(QPoint(0, 0)), control->size());
        QVERIFY2(available.contains(onScreen), qPrintable(control->objectName()));
        if (qobject_cast<const QPushButton*>(control)) ++buttons;
    }
    QVERIFY(buttons >= 9);
    QVERIFY(window.Control(ControlId::MonitoringButton)->isVisible());

    // The screen as the operator sees it, in its own pixels.
    QImage screen(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
    screen.fill(QColor(0x55, 0x6b, 0x7d));
    {
        QPainter painter(&screen);
        const QPixmap picture = window.grab();
        painter.drawPixmap(
            QRectF(QPointF(window.geometry().topLeft()) * kScale, QSizeF(window.size()) * kScale),
            picture, QRectF(picture.rect()));
    }
    const QString directory = QStringLiteral(ZELVANE_SCREENSHOT_DIR);
    QVERIFY(QDir().mkpath(directory));
    const QString file = directory + QStringLiteral("/scale-2-on-1600x1200.png");
    QVERIFY(screen.save(file));
    qInfo("window %dx%d (%dx%d screen pixels) rendered to %s", window.width(), window.height(),
          qRound(window.width() * kScale), qRound(window.height() * kScale), qPrintable(file));
}

int main(int argc, char** argv) {
    // Before Qt starts: the offscreen platform's one screen, at twice the scale.
    TempDir settings;
    const std::string configPath = (settings.Path() / "screen.json").string();
    QFile config(QString::fromStdString(configPath));
    if (!config.open(QIODevice::WriteOnly)) return 1;
    config.write(QStringLiteral(R"({"screens": [{"name": "laptop", "x": 0, "y": 0,
        "width": %1, "height": %2, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                     .arg(kScreenWidth)
                     .arg(kScreenHeight)
                     .toUtf8());
    config.close();
    const std::string platform = "offscreen:configfile=" + configPath;
    setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    setenv("QT_SCALE_FACTOR", "2", 1);
    QApplication application(argc, argv);
    ScreenFitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ScreenFitTest.moc"

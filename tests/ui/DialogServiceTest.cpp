// The program's own dialogs (QtDialogService) on real Qt boxes and file dialogs:
// a box's width and place, and file dialogs that keep no settings. HOME and
// XDG_CONFIG_HOME point into a scratch folder for the whole run, so that what Qt
// would write for the operator lands where the test can look for it.
#define QTEST_QPA_MOUSE_HANDLING
#include "ui/QtDialogService.h"

#include "tests/support/TempDir.h"
#include "ui/ScratchSettingsScope.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace {

// What a box looked like while it was shown.
struct SeenBox {
    QString title;
    QRect frame;
};

// Runs show(), which opens a modal dialog, and answers that dialog with answer
// once it is up.
void AnswerModal(const std::function<void()>& show, const std::function<void(QDialog&)>& answer) {
    bool answered = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (answered || !dialog || !dialog->isVisible()) return;
        answered = true;
        answer(*dialog);
    });
    poll.start(10);
    show();
    QVERIFY(answered);
}

SeenBox ShowBox(QWidget* owner, const QString& caption, const QString& text) {
    SeenBox seen;
    QtDialogService dialogs;
    AnswerModal([&] { dialogs.ShowMessageBox(owner, caption, text, MessageBoxIcon::Error); },
                [&](QDialog& box) {
                    seen.title = box.windowTitle();
                    seen.frame = box.frameGeometry();
                    box.accept();
                });
    return seen;
}

// Every QtProject.conf below folder.
QStringList SettingsFilesBelow(const std::filesystem::path& folder) {
    QStringList found;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
        if (entry.path().filename() == "QtProject.conf")
            found.append(QString::fromStdString(entry.path().string()));
    return found;
}

TempDir* operatorHome = nullptr;

}  // namespace

class DialogServiceTest : public QObject {
    Q_OBJECT

  private slots:
    void boxIsWideEnoughForItsTitle();
    void boxStandsOverItsOwnerOrMidScreen_data();
    void boxStandsOverItsOwnerOrMidScreen();
    void fileDialogsKeepNoSettings_data();
    void fileDialogsKeepNoSettings();
    void openDialogShowsWholeNames();
};

void DialogServiceTest::boxIsWideEnoughForItsTitle() {
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    const QString caption = QStringLiteral("Save Current Settings to File Failed");
    const SeenBox seen =
        ShowBox(&owner, caption, QStringLiteral("Zelvane failed to save to: \r\n\r\n/a/b.cfg"));
    QCOMPARE(seen.title, caption);
    QFont titleFont = owner.font();
    titleFont.setBold(true);
    // The caption in a bold title font, and room for the title bar's buttons.
    QVERIFY2(seen.frame.width() >= QFontMetrics(titleFont).horizontalAdvance(caption) + 100,
             qPrintable(QString::number(seen.frame.width())));
}

void DialogServiceTest::boxStandsOverItsOwnerOrMidScreen_data() {
    QTest::addColumn<bool>("ownerShown");
    QTest::newRow("over the window") << true;
    QTest::newRow("before the window is shown") << false;
}

void DialogServiceTest::boxStandsOverItsOwnerOrMidScreen() {
    QFETCH(bool, ownerShown);
    // An owner away from the middle of the screen.
    QWidget owner;
    owner.setGeometry(100, 100, 500, 300);
    if (ownerShown) {
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
    }
    const SeenBox seen = ShowBox(&owner, QStringLiteral("Zelvane"),
                                 QStringLiteral("Error openning filename: /x/y.cfg"));
    const QPoint expected =
        ownerShown ? owner.frameGeometry().center() : owner.screen()->availableGeometry().center();
    QVERIFY2((seen.frame.center() - expected).manhattanLength() <= 4,
             qPrintable(QStringLiteral("box centred at (%1,%2), expected (%3,%4)")
                            .arg(seen.frame.center().x())
                            .arg(seen.frame.center().y())
                            .arg(expected.x())
                            .arg(expected.y())));
}

void DialogServiceTest::fileDialogsKeepNoSettings_data() {
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("confirm");
    QTest::newRow("open, cancelled") << false << false;
    QTest::newRow("open, confirmed") << false << true;
    QTest::newRow("save, confirmed") << true << true;
}

void DialogServiceTest::fileDialogsKeepNoSettings() {
    QFETCH(bool, save);
    QFETCH(bool, confirm);
    TempDir files;
    const std::filesystem::path chosen = files.Path() / (save ? "new.cfg" : "old.cfg");
    if (!save) std::ofstream(chosen) << "-AddEvent A 1 1\r\n";
    const QString settingsFolder = ScratchSettingsScope::UserSettingsFolder();

    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtDialogService dialogs;
    const FileDialogRequest request{QStringLiteral("Process Configuration File"),
                                    QStringLiteral("Configuration Files (*.cfg)"),
                                    QStringLiteral("*.cfg"), QStringLiteral("cfg")};
    QString path;
    AnswerModal(
        [&] {
            path = save ? dialogs.GetSaveFileName(&owner, request)
                        : dialogs.GetOpenFileName(&owner, request);
        },
        [&](QDialog& dialog) {
            auto* fileDialog = qobject_cast<QFileDialog*>(&dialog);
            QVERIFY(fileDialog);
            QCOMPARE(fileDialog->windowTitle(), request.title);
            if (!confirm) {
                fileDialog->reject();
                return;
            }
            // The operator types the whole path into the name field.
            auto* name = fileDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            name->setText(QString::fromStdString(chosen.string()));
            QMetaObject::invokeMethod(fileDialog, "accept");
        });
    QCOMPARE(path, confirm ? QString::fromStdString(chosen.string()) : QString());

    // Nothing of the dialog's state reached the operator's configuration folders,
    // and Qt's settings path is as it was.
    QCOMPARE(SettingsFilesBelow(operatorHome->Path()), QStringList());
    QCOMPARE(ScratchSettingsScope::UserSettingsFolder(), settingsFolder);
}

void DialogServiceTest::openDialogShowsWholeNames() {
    TempDir files;
    const QString longName = QStringLiteral("Lever-press-and-reward-session-B-2026-12-18.cfg");
    std::ofstream(files.Path() / longName.toStdString()) << "-AddEvent A 1 1\r\n";
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(QString::fromStdString(files.Path().string())));
    QWidget owner;
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    QtDialogService dialogs;
    const FileDialogRequest request{QStringLiteral("Process Configuration File"),
                                    QStringLiteral("Configuration Files (*.cfg)"),
                                    QStringLiteral("*.cfg"), QStringLiteral("cfg")};
    // Read while the dialog is up, checked after it has gone.
    bool found = false;
    int needed = 0, nameColumn = 0, visibleWidth = 0;
    AnswerModal([&] { dialogs.GetOpenFileName(&owner, request); },
                [&](QDialog& dialog) {
                    auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
                    found = details && details->isVisible();
                    if (found) {
                        needed = details->fontMetrics().horizontalAdvance(longName) +
                                 details->iconSize().width();
                        nameColumn = details->header()->sectionSize(0);
                        visibleWidth = details->viewport()->width();
                    }
                    dialog.reject();
                });
    QVERIFY(QDir::setCurrent(previous));
    QVERIFY(found);
    // The name column holds the name beside its icon, and can be seen whole.
    QVERIFY2(nameColumn >= needed,
             qPrintable(QStringLiteral("%1 for %2").arg(nameColumn).arg(needed)));
    QVERIFY(visibleWidth >= nameColumn);
}

int main(int argc, char** argv) {
    // Before Qt reads them: the operator's home and configuration folder.
    TempDir home;
    operatorHome = &home;
    const std::string homePath = home.Path().string();
    const std::string configPath = (home.Path() / ".config").string();
    setenv("HOME", homePath.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configPath.c_str(), 1);
    QApplication application(argc, argv);
    DialogServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DialogServiceTest.moc"

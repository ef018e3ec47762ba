#include "ui/ZelvaneApp.h"

#include "ui/ApplicationIcon.h"
#include "ui/QtDialogService.h"
#include "ui/ZelvaneDlg.h"

ZelvaneApp::ZelvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Zelvane"));
    setApplicationVersion(QStringLiteral("2.1.0"));
    setDesktopFileName(QStringLiteral("zelvane"));
    setWindowIcon(ApplicationIcon());
}

int ZelvaneApp::InitInstance(VymWirelace::WirelaceClient& client, EventProcessor& eventTable,
                             CommandProcessor& commandProcessor) {
    QtDialogService dialogs;
    ZelvaneDlg mainWindow(eventTable, client, commandProcessor, dialogs);
    mainWindow.exec();
    return 0;
}

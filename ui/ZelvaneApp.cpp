/*
 * Sets the application's identity, then runs one session: it points the event table at its
 * observers, opens the record if one is named, starts metrics if asked and blocks in the modal
 * window. Statistics listen from before the window exists; a record that opens joins them through
 * a list. Both hooks are cleared before the window is destroyed.
 */
#include "ui/ZelvaneApp.h"

#include "ui/ApplicationIcon.h"
#include "ui/QtDialogService.h"
#include "ui/ZelvaneDlg.h"

#include "logging/ComposeMessage.h"
#include "logging/MessageBox.h"
#include "zelvane/Version.h"

ZelvaneApp::ZelvaneApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Zelvane"));
    setApplicationVersion(QString::fromLatin1(ZelvaneVersion::kNumber));
    setDesktopFileName(QStringLiteral("zelvane"));
    setWindowIcon(ApplicationIcon());
}

int ZelvaneApp::InitInstance(VymWirelace::WirelaceClient& client, EventProcessor& eventTable,
                             CommandProcessor& commandProcessor, SessionRecord& record,
                             RunStatistics& statistics, const std::wstring& recordPath,
                             const std::optional<MetricsAddress>& metrics) {
    QtDialogService dialogs;
    eventTable.SetRunObserver(&statistics);
    ZelvaneDlg mainWindow(eventTable, client, commandProcessor, statistics, dialogs);
    // Until the table no longer reports to the record, a record that cannot be
    // written is shown in a box.
    record.SetFailureHandler(
        [&mainWindow](const std::wstring& message) { mainWindow.ReportWriteFailure(message); });
    std::wstring reason;
    if (!recordPath.empty()) {
        if (record.Open(recordPath, reason) == 0) {
            // This list takes the place of the plain statistics observer set above, so it has to
            // name statistics again beside the record.
            recordAndStatistics = std::make_unique<RunObserverList>(
                std::initializer_list<RunObserver*>{&record, &statistics});
            eventTable.SetRunObserver(recordAndStatistics.get());
        } else {
            MessageBox::Show(
                L"Session Record",
                ComposeMessage(L"Zelvane could not create the session record: \r\n\r\n%s\r\n\r\n"
                               L"%s\r\n\r\nThe session runs without a record.",
                               recordPath, reason),
                MessageBoxIcon::Exclamation);
        }
    }
    if (metrics) mainWindow.ServeMetrics(*metrics);
    mainWindow.exec();
    // Detached before the failure handler goes, so that a run reported to the record until now can
    // still show its write failure.
    eventTable.SetRunObserver(nullptr);
    // The handler holds a reference to mainWindow, which ends with this function while the
    // caller's record lives on.
    record.SetFailureHandler(nullptr);
    return 0;
}

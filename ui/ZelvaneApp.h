// ZelvaneApp is the application object: the one QApplication of the process. It
// is created first in main; InitInstance then runs the main window modally with
// the other process-wide objects and returns when the window has closed. It owns
// the list that lets the session record and the run statistics both hear the
// event table, so that the list outlives the table's workers.
// User-interface thread only.
#pragma once

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunObserverList.h"
#include "core/RunStatistics.h"
#include "metrics/MetricsAddress.h"
#include "record/SessionRecord.h"
#include "script/CommandProcessor.h"

#include <QApplication>

#include <memory>
#include <optional>

class ZelvaneApp : public QApplication {
    Q_OBJECT

  public:
    ZelvaneApp(int& argc, char** argv);

    // Runs the main window until it closes; returns the process's exit code.
    // recordPath, when not empty, names the session record: it is opened into
    // record once the window exists (a failure is shown as a box, and the window
    // runs without a record). The event table reports to statistics, and to the
    // record when it is open; both must outlive eventTable's workers. metrics,
    // when given, is where the window serves /metrics (a failure is an ERROR line
    // in its message list, and the window runs without metrics).
    int InitInstance(VymWirelace::WirelaceClient& client, EventProcessor& eventTable,
                     CommandProcessor& commandProcessor, SessionRecord& record,
                     RunStatistics& statistics, const std::wstring& recordPath,
                     const std::optional<MetricsAddress>& metrics = std::nullopt);

  private:
    std::unique_ptr<RunObserverList> recordAndStatistics;
};

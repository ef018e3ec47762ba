// One main window as a test uses it: a scratch start-up directory (made the
// working directory while the fixture lives), the process-wide objects of the
// program (client, run statistics, event table, command interpreter), scripted
// dialogs and the window itself, created on demand and shown active, so that
// focus, keyboard and mouse behave as for an operator. Destroys the window before
// the objects it borrows, and disconnects the client before the event table goes.
// User-interface thread only; one fixture at a time.
#pragma once

#include "client/WirelaceClient.h"
#include "core/EventProcessor.h"
#include "core/RunStatistics.h"
#include "script/CommandProcessor.h"
#include "tests/support/TempDir.h"
#include "tests/ui/ScriptedDialogs.h"
#include "ui/ZelvaneDlg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QTreeWidget>

#include <filesystem>
#include <memory>
#include <string>

class WindowFixture {
  public:
    WindowFixture();
    ~WindowFixture();

    // Creates, shows and activates the window (OnInitDialog runs on creation).
    ZelvaneDlg& Open();
    // Asks the window to close as the close box would, and destroys it.
    void CloseAndDestroy();

    ZelvaneDlg& Window() { return *window; }
    bool HasWindow() const { return window != nullptr; }
    const std::filesystem::path& Directory() const { return startup.Path(); }
    std::filesystem::path File(const std::string& name) const { return startup.Path() / name; }

    QTreeWidget* EventList() const;
    QListWidget* ResponseList() const;
    QTreeView* MessageList() const;
    QLineEdit* Field(int id) const;
    QPushButton* Button(int id) const;

    // The message list from top (newest) to bottom, and its number of rows.
    QStringList Messages() const;
    int MessageCount() const;
    // True when a line of the message list carries exactly this message text.
    bool HasMessage(const QString& message) const;
    // The texts of the event list's row: string, ID, TTL.
    QStringList Row(int row) const;
    QStringList ResponseItems() const;

    // Operator actions with real events.
    void Click(QWidget* widget, QPoint position = QPoint());
    void ClickEventRow(int row);
    void ClickBelowEventRows();
    void ClickResponse(int index);
    void Type(const QString& text);
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void FocusField(int id);

    VymWirelace::WirelaceClient client;
    // As in the program, the table reports its runs to the statistics.
    RunStatistics statistics;
    EventProcessor eventTable{client};
    CommandProcessor commandProcessor{eventTable};
    ScriptedDialogs dialogs;

  private:
    TempDir startup;
    std::filesystem::path previousDirectory;
    std::unique_ptr<ZelvaneDlg> window;
};

// The text of a log line after its tag, time stamp and " - ".
QString MessageOf(const QString& line);

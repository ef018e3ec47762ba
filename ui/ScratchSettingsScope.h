// ScratchSettingsScope keeps Qt's own settings files away from the operator's
// configuration folder while it lives: the user-scope settings path points into
// a scratch folder of its own, removed with it, and the former path comes back
// when it goes. Qt's file dialog reads its history and last folder from
// "QtProject.conf" when it opens and writes them there when it is destroyed;
// the program keeps no settings, so a dialog run inside this scope starts from
// nothing and leaves nothing behind.
//
// Qt's settings paths are process-wide: one scope at a time, on the
// user-interface thread, around a modal dialog.
#pragma once

#include <QString>
#include <QTemporaryDir>

class ScratchSettingsScope {
  public:
    ScratchSettingsScope();
    ~ScratchSettingsScope();
    ScratchSettingsScope(const ScratchSettingsScope&) = delete;
    ScratchSettingsScope& operator=(const ScratchSettingsScope&) = delete;

    // The folder where user-scope settings files go now.
    static QString UserSettingsFolder();

  private:
    const QString previousFolder;
    QTemporaryDir scratch;
};

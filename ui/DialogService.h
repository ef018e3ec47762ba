// The window's modal conversations with the operator: message boxes and the
// file-open and file-save dialogs. The program uses QtDialogService; tests supply
// their own answers through this interface. User-interface thread only.
#pragma once

#include "logging/MessageBox.h"

#include <QString>

class QWidget;

// What a file dialog is asked to show.
struct FileDialogRequest {
    QString title;
    QString filter;         // e.g. "Configuration Files (*.cfg)"
    QString initialName;    // the name proposed in the name field
    QString defaultSuffix;  // appended to a name typed without one
};

class DialogService {
  public:
    virtual ~DialogService() = default;

    // Shows a box with an OK button; returns when it is dismissed.
    virtual void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text,
                                MessageBoxIcon icon) = 0;
    // The chosen path, or an empty string when the operator cancels.
    virtual QString GetOpenFileName(QWidget* owner, const FileDialogRequest& request) = 0;
    // The chosen path (overwriting confirmed), or an empty string when cancelled.
    virtual QString GetSaveFileName(QWidget* owner, const FileDialogRequest& request) = 0;
};

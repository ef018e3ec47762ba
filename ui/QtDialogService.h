// DialogService on Qt's own dialogs: QMessageBox and QFileDialog. The boxes and
// dialogs are modal and show the arrow cursor even while a wait cursor is set.
// A box is wide enough for its whole title and stands over its owner, or in the
// middle of the screen while the owner is not shown. The file dialogs keep no
// settings: they start from nothing and write no settings file
// (ScratchSettingsScope). User-interface thread only; keeps no state.
#pragma once

#include "ui/DialogService.h"

class QtDialogService : public DialogService {
  public:
    void ShowMessageBox(QWidget* owner, const QString& caption, const QString& text,
                        MessageBoxIcon icon) override;
    QString GetOpenFileName(QWidget* owner, const FileDialogRequest& request) override;
    QString GetSaveFileName(QWidget* owner, const FileDialogRequest& request) override;

  private:
    static QString RunFileDialog(QWidget* owner, const FileDialogRequest& request, bool save);
};

// The operator's side of the window's dialogs in tests: records every message box
// and file-dialog request, with the application's cursor override at the time it
// opened, and answers the file dialogs from a queue (an empty queue answers
// "cancel"). User-interface thread only, like the dialogs.
#pragma once

#include "ui/DialogService.h"

#include <QApplication>
#include <QCursor>
#include <QList>
#include <QString>
#include <QStringList>

struct ShownBox {
    QString caption;
    QString text;
    MessageBoxIcon icon;
};

class ScriptedDialogs : public DialogService {
  public:
    void ShowMessageBox(QWidget*, const QString& caption, const QString& text,
                        MessageBoxIcon icon) override {
        boxes.append({caption, text, icon});
    }
    QString GetOpenFileName(QWidget*, const FileDialogRequest& request) override {
        openRequests.append(request);
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString GetSaveFileName(QWidget*, const FileDialogRequest& request) override {
        saveRequests.append(request);
        const QCursor* cursor = QApplication::overrideCursor();
        saveCursors.append(cursor ? cursor->shape() : kNoOverride);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }

    QList<ShownBox> boxes;
    QList<FileDialogRequest> openRequests;
    QList<FileDialogRequest> saveRequests;
    // The override cursor's shape as each save dialog opened (kNoOverride: none).
    static constexpr int kNoOverride = -1;
    QList<int> saveCursors;
    QStringList openAnswers;
    QStringList saveAnswers;
};

#include "ui/QtDialogService.h"

#include "ui/ArrowCursor.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

void QtDialogService::ShowMessageBox(QWidget* owner, const QString& caption, const QString& text,
                                     MessageBoxIcon icon) {
    const ArrowCursor arrow;
    QMessageBox box(icon == MessageBoxIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                    caption, text, QMessageBox::Ok, owner);
    box.exec();
}

QString QtDialogService::GetOpenFileName(QWidget* owner, const FileDialogRequest& request) {
    return RunFileDialog(owner, request, false);
}

QString QtDialogService::GetSaveFileName(QWidget* owner, const FileDialogRequest& request) {
    return RunFileDialog(owner, request, true);
}

QString QtDialogService::RunFileDialog(QWidget* owner, const FileDialogRequest& request,
                                       bool save) {
    const ArrowCursor arrow;
    QFileDialog dialog(owner, request.title, QDir::currentPath(), request.filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

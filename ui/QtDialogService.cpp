#include "ui/QtDialogService.h"

#include "ui/ArrowCursor.h"
#include "ui/ScratchSettingsScope.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QSpacerItem>
#include <QTreeView>

namespace {

// Room in a title bar beside its caption: the window icon, the title bar's
// buttons and their margins, as common window managers draw them.
constexpr int kTitleBarRoom = 150;

// The width a title bar needs to show caption whole. The window manager draws
// the caption in its own font, commonly a bold one of the desktop's size.
int TitleBarWidth(const QWidget& window, const QString& caption) {
    QFont titleFont = window.font();
    titleFont.setBold(true);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + kTitleBarRoom;
}

// Widths, in average characters, of the file dialog's name column and of the
// dialog: a setup's name and the folder's other files read whole.
constexpr int kNameColumnCharacters = 60;
constexpr int kFileDialogCharacters = 120;
constexpr int kFileDialogLines = 30;

// Qt's own file dialog opens with columns too narrow for the names of a lab's
// setups: the name column gets the room of a long name, and the dialog the room
// for it and the other columns. A native dialog has no such widgets and keeps
// its own.
void WidenFileColumns(QFileDialog& dialog) {
    const QFontMetrics metrics(dialog.font());
    const int character = metrics.averageCharWidth();
    dialog.resize(dialog.size().expandedTo(
        QSize(character * kFileDialogCharacters, metrics.height() * kFileDialogLines)));
    for (QTreeView* details : dialog.findChildren<QTreeView*>()) {
        QHeaderView* header = details->header();
        header->resizeSection(0, character * kNameColumnCharacters);
    }
}

}  // namespace

void QtDialogService::ShowMessageBox(QWidget* owner, const QString& caption, const QString& text,
                                     MessageBoxIcon icon) {
    const ArrowCursor arrow;
    // A box stands over its owner; over a window not shown yet (the start-up
    // load) it would stand at that window's unplaced corner, so it goes to the
    // middle of the screen instead.
    QWidget* shownOwner = owner && owner->isVisible() ? owner : nullptr;
    QMessageBox box(icon == MessageBoxIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
                    caption, text, QMessageBox::Ok, shownOwner);
    // The box is at least as wide as its title: a layout item of that width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(TitleBarWidth(box, caption), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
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
    // Declared first, so that it outlives the dialog, which writes its settings
    // as it is destroyed.
    const ScratchSettingsScope noSettings;
    QFileDialog dialog(owner, request.title, QDir::currentPath(), request.filter);
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.selectFile(request.initialName);
    dialog.setViewMode(QFileDialog::Detail);
    WidenFileColumns(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().constFirst();
}

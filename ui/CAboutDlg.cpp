/*
 * Builds the dialog from a template table instead of a layout. The constructor sets the window
 * flags and calls CreateControls, which converts each template rectangle to pixels and makes a
 * button, an icon label or a text label for it. Each widget is a child of the dialog, which
 * deletes it.
 */
#include "ui/CAboutDlg.h"

#include "ui/ApplicationIcon.h"
#include "ui/ControlIds.h"
#include "ui/DialogResource.h"
#include "ui/DialogUnits.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    CreateControls();
}

void CAboutDlg::CreateControls() {
    const DialogTemplate& dialog = AboutDialogTemplate();
    // One converter serves both the dialog's size and its controls, so they keep their proportions
    // to each other.
    const DialogUnits units(font(), &dialog);
    setWindowTitle(QString::fromLatin1(dialog.caption));
    setFixedSize(units.ToPixels(dialog.width, dialog.height));
    for (const ControlTemplate& control : dialog.controls) {
        const QRect area = units.ToPixels(control.left, control.top, control.width, control.height);
        QWidget* widget = nullptr;
        if (control.kind == ControlKind::PushButton) {
            auto* button = new QPushButton(QString::fromLatin1(control.caption), this);
            button->setDefault(true);  // the box's one button answers Return
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
            widget = button;
        } else if (control.kind == ControlKind::Icon) {
            auto* icon = new QLabel(this);
            // The pixmap is requested at the size of the control's area, so it follows the same
            // unit conversion as the rest.
            icon->setPixmap(ApplicationIcon().pixmap(area.size()));
            widget = icon;
        } else {
            widget = new QLabel(QString::fromLatin1(control.caption), this);
        }
        widget->setGeometry(area);
        // The id in decimal becomes the object name, by which findChild can locate the control;
        // those with the Static id stay unnamed.
        if (control.id != ControlId::Static) widget->setObjectName(QString::number(control.id));
    }
}

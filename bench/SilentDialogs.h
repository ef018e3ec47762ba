// The window's dialogs for benchmarks that run it unattended: a box is reported
// on standard error, file dialogs cancel. Header-only; GUI thread, as the window.
#pragma once

#include "ui/DialogService.h"

#include <cstdio>

class SilentDialogs : public DialogService {
  public:
    void ShowMessageBox(QWidget*, const QString& caption, const QString& text,
                        MessageBoxIcon) override {
        std::fprintf(stderr, "box %s: %s\n", qPrintable(caption), qPrintable(text));
    }
    QString GetOpenFileName(QWidget*, const FileDialogRequest&) override { return {}; }
    QString GetSaveFileName(QWidget*, const FileDialogRequest&) override { return {}; }
};

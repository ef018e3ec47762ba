// The About box (dialog 100): the application icon, "Zelvane, Version 1.0" and an
// OK button, laid out from its dialog-units table. Modal; owned by whoever runs
// it (the main window runs it on the stack). User-interface thread only.
#pragma once

#include <QDialog>

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    explicit CAboutDlg(QWidget* parent = nullptr);

  private:
    void CreateControls();
};

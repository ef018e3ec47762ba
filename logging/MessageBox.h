// The program's message boxes (log open/close failures, configuration-file errors,
// save failures, connection failures). The window installs a presenter that shows
// a modal box; without one the box text goes to standard error. Tests install a
// recorder. The presenter is process-wide, like the main window it stands for;
// Install and Show are meant for the user-interface thread.
#pragma once

#include <string>

enum class MessageBoxIcon { Exclamation, Error };

class MessageBoxPresenter {
  public:
    virtual ~MessageBoxPresenter() = default;
    // Shows the box and returns when the operator has dismissed it.
    virtual void ShowMessageBox(const std::wstring& caption, const std::wstring& text,
                                MessageBoxIcon icon) = 0;
};

class MessageBox {
  public:
    // The caption of the framework's standard box: the application's name.
    static constexpr const wchar_t* kApplicationCaption = L"Zelvane";

    // Installs presenter (nullptr restores standard error); returns the previous one.
    static MessageBoxPresenter* Install(MessageBoxPresenter* presenter);
    static void Show(const std::wstring& caption, const std::wstring& text, MessageBoxIcon icon);
    // The standard box: application caption, exclamation icon.
    static void ShowStandard(const std::wstring& text);
};

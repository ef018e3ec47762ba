/*
 * Sends each box to the installed presenter or, while there is none, to standard error, flushed at
 * once.
 */
#include "logging/MessageBox.h"

#include "text/Utf8.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<MessageBoxPresenter*> installedPresenter{nullptr};
}

MessageBoxPresenter* MessageBox::Install(MessageBoxPresenter* presenter) {
    return installedPresenter.exchange(presenter);
}

void MessageBox::Show(const std::wstring& caption, const std::wstring& text, MessageBoxIcon icon) {
    // Loaded once, so an Install on another thread cannot make the pointer null between test and
    // call.
    if (MessageBoxPresenter* presenter = installedPresenter.load()) {
        presenter->ShowMessageBox(caption, text, icon);
        return;
    }
    const char* kind = icon == MessageBoxIcon::Error ? "error" : "warning";
    std::fprintf(stderr, "[%s] %s: %s\n", kind, ToUtf8(caption).c_str(), ToUtf8(text).c_str());
    std::fflush(stderr);
}

void MessageBox::ShowStandard(const std::wstring& text) {
    Show(kApplicationCaption, text, MessageBoxIcon::Exclamation);
}

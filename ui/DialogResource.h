// The dialog resources as data: each control's id, kind, caption and rectangle in
// dialog units, in resource order (which is also the tab order). The window builds
// its controls from these tables; DialogUnits turns the rectangles into pixels.
// Constant data; safe to read from any thread.
#pragma once

#include <span>

enum class ControlKind { ListView, ListBox, Edit, PushButton, Label, GroupBox, Icon };

struct ControlTemplate {
    int id;
    ControlKind kind;
    const char* caption;
    int left;
    int top;
    int width;
    int height;
};

struct DialogTemplate {
    const char* caption;
    int width;  // client area, dialog units
    int height;
    std::span<const ControlTemplate> controls;
};

// Dialog 102, the main window.
const DialogTemplate& MainDialogTemplate();
// Dialog 100, the About box.
const DialogTemplate& AboutDialogTemplate();

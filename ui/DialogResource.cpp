/*
 * Keeps the layouts of the main window and the About box as compile-time tables and hands each out
 * as a DialogTemplate. A template refers to its table through a span and copies nothing, so the
 * table must outlive it, which static storage ensures. Each accessor returns one shared constant
 * object.
 */
#include "ui/DialogResource.h"

#include "ui/ControlIds.h"

#include <array>

namespace {

using enum ControlKind;
using namespace ControlId;

// Label widths do more than place text: DialogUnits can widen the horizontal unit until every
// label caption fits, so a longer caption or a narrower label may stretch the whole window.
// Neighbours can share an edge: Add Event runs from 10 to 75, where Remove Event starts.
constexpr std::array kMainControls{
    ControlTemplate{EventList, ListView, "", 9, 45, 232, 135},
    ControlTemplate{EventStringField, Edit, "", 303, 47, 194, 12},
    ControlTemplate{EventIDField, Edit, "", 296, 61, 50, 12},
    ControlTemplate{TTLValueField, Edit, "", 296, 75, 50, 12},
    ControlTemplate{AddEventButton, PushButton, "Add Event", 10, 183, 65, 15},
    ControlTemplate{RemoveEventButton, PushButton, "Remove Event", 75, 183, 66, 15},
    ControlTemplate{AddResponseButton, PushButton, "Add Response", 255, 183, 66, 15},
    ControlTemplate{RemoveResponseButton, PushButton, "Remove Response", 322, 183, 66, 15},
    ControlTemplate{Static, Label, "Event String", 259, 50, 40, 8},
    ControlTemplate{Static, Label, "Event ID", 259, 64, 29, 8},
    ControlTemplate{Static, Label, "TTL Value", 259, 79, 32, 8},
    ControlTemplate{ResponseList, ListBox, "", 255, 107, 243, 72},
    ControlTemplate{Static, GroupBox, "Event List", 6, 35, 241, 167},
    ControlTemplate{Static, GroupBox, "Event Properties", 251, 36, 252, 57},
    ControlTemplate{Static, GroupBox, "Response Commands", 251, 97, 252, 105},
    ControlTemplate{Static, GroupBox, "Message Log", 6, 205, 497, 135},
    ControlTemplate{MessageList, ListView, "", 13, 216, 486, 105},
    ControlTemplate{Static, GroupBox, "Networking Properties", 170, 5, 333, 27},
    ControlTemplate{Static, Label, "Computer Name or IP Address:", 178, 18, 100, 8},
    ControlTemplate{ServerField, Edit, "", 281, 15, 69, 12},
    ControlTemplate{ConnectButton, PushButton, "Connect", 354, 14, 56, 13},
    ControlTemplate{MonitoringButton, PushButton, "Start Stream", 413, 14, 84, 13},
    ControlTemplate{Static, GroupBox, "Configuration File ", 7, 5, 158, 27},
    ControlTemplate{OpenFileButton, PushButton, "Open File", 26, 14, 56, 13},
    ControlTemplate{SaveFileButton, PushButton, "Save File", 92, 14, 56, 13},
    ControlTemplate{ClearMessagesButton, PushButton, "Clear Message Window", 12, 323, 102, 15},
};

// The OK button reaches furthest, to 113 + 50 = 163 and 41 + 14 = 55, inside the 170 by 62 client
// area.
constexpr std::array kAboutControls{
    ControlTemplate{AboutIcon, Icon, "", 14, 14, 21, 20},
    ControlTemplate{Static, Label, "Zelvane, Version 1.0", 42, 14, 114, 8},
    ControlTemplate{AboutOkButton, PushButton, "OK", 113, 41, 50, 14},
};

}  // namespace

const DialogTemplate& MainDialogTemplate() {
    // The Message Log box ends at 205 + 135 = 340, so a taller layout needs a larger height here.
    static const DialogTemplate dialog{"Zelvane", 508, 342, kMainControls};
    return dialog;
}

const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate dialog{"About Zelvane", 170, 62, kAboutControls};
    return dialog;
}

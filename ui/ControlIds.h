// The control ids of the main window (dialog 102) and the About box (dialog 100),
// kept from the dialog resources so that code, layout table and tests name the
// same controls. Plain constants; no state.
#pragma once

namespace ControlId {

constexpr int Static = -1;  // labels and group boxes

constexpr int EventList = 1001;
constexpr int EventStringField = 1005;
constexpr int EventIDField = 1006;
constexpr int TTLValueField = 1007;
constexpr int AddEventButton = 1009;
constexpr int RemoveEventButton = 1011;
constexpr int ResponseList = 1012;
constexpr int AddResponseButton = 1013;
constexpr int ClearMessagesButton = 1014;
constexpr int RemoveResponseButton = 1015;
constexpr int MessageList = 1018;
constexpr int ServerField = 1020;
constexpr int ConnectButton = 1021;
constexpr int MonitoringButton = 1022;
constexpr int OpenFileButton = 1023;
constexpr int SaveFileButton = 1024;

// The About box.
constexpr int AboutOkButton = 1;
constexpr int AboutIcon = 2;  // the static icon has no id of its own; a name for tests

// The window-menu commands that open the About box and the Run Statistics window.
constexpr int AboutCommand = 16;
constexpr int StatisticsCommand = 32;

}  // namespace ControlId

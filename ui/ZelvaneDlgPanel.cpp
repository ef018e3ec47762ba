// The event editing panel of the main window: the event list, the three property
// fields and the response list with its in-place editor.
#include "ui/ZelvaneDlg.h"

#include "ui/CLBEditorWnd.h"
#include "ui/EventListView.h"
#include "ui/QtText.h"
#include "ui/SafeFocus.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace {

// OnAddEvent gives this text to the table and to the new row alike, so the two start out the same.
constexpr const wchar_t* kDefaultEventString = L"Default Event String";
constexpr const wchar_t* kNewEventResponse = L"New Event Response";

// A row of the event list; ID and TTL are centred, the string left-aligned.
QTreeWidgetItem* NewEventRow(QTreeWidget& list) {
    // Constructing the item with the list as its parent appends it as the last top-level row and
    // makes the list its owner.
    auto* row = new QTreeWidgetItem(&list);
    row->setTextAlignment(1, Qt::AlignCenter);
    row->setTextAlignment(2, Qt::AlignCenter);
    return row;
}

}  // namespace

// Refills the panel from the table for currentEvent and locks it while the event stream is open.
// Besides the handlers here, ShowConnectionState calls it when the stream opened or closed.
void ZelvaneDlg::UpdateEventControls() {
    // The Remove buttons and the fields it disables may hold the focus.
    const SafeFocus keepFocus(*this, *eventList);
    const bool enabled = currentEvent >= 0 && !IsMonitoring();
    removeEventButton->setEnabled(enabled);
    eventStringField->setEnabled(enabled);
    eventIDField->setEnabled(enabled);
    ttlValueField->setEnabled(enabled);
    addResponseButton->setEnabled(enabled);
    removeResponseButton->setEnabled(enabled);
    responseList->setEnabled(enabled);

    {
        // Emptying the list changes its selection; unblocked, that signal could be taken for a
        // choice of the operator's.
        const QSignalBlocker quiet(responseList);
        responseList->clear();
    }
    if (currentEvent < 0) {
        eventStringField->clear();
        eventIDField->clear();
        ttlValueField->clear();
        return;
    }

    std::wstring value;
    if (eventTable.GetEventString(currentEvent, value) == 0) eventStringField->setText(Q(value));
    if (eventTable.GetEventID(currentEvent, value) == 0) eventIDField->setText(Q(value));
    if (eventTable.GetEventTTL(currentEvent, value) == 0) ttlValueField->setText(Q(value));

    // The loop leaves currentResponse at the last response it read: with three responses it ends
    // at 2, with none it stays -1.
    currentResponse = -1;
    int count = 0;
    if (eventTable.GetResponseCount(currentEvent, count) != 0) return;
    for (int i = 0; i < count; ++i) {
        if (eventTable.GetResponse(currentEvent, i, value) != 0) continue;
        responseList->addItem(Q(value));
        currentResponse = i;
    }
    // Removing a response needs one to be selected as well as an unlocked panel, so this narrows
    // the button state set above.
    if (currentResponse >= 0 && !IsMonitoring()) {
        SelectResponseItem(currentResponse);
        removeResponseButton->setEnabled(true);
    } else {
        removeResponseButton->setEnabled(false);
    }
}

// Makes the rows anew in table order, since a row's index serves as the event's index everywhere
// in the panel. The last event ends up current: with four events currentEvent is 3, with an empty
// table -1.
void ZelvaneDlg::RebuildEventList() {
    eventList->clear();
    currentEvent = -1;
    const int count = eventTable.GetEventCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = NewEventRow(*eventList);
        currentEvent = eventList->indexOfTopLevelItem(row);
        std::wstring value;
        if (eventTable.GetEventString(i, value) == 0) row->setText(0, Q(value));
        if (eventTable.GetEventID(i, value) == 0) row->setText(1, Q(value));
        if (eventTable.GetEventTTL(i, value) == 0) row->setText(2, Q(value));
    }
    if (currentEvent >= 0) SelectEventRow(currentEvent, false);
    UpdateEventControls();
    PublishLabels();
}

// The table is asked first and a row is added when it accepted, so rows and table positions stay
// in step.
void ZelvaneDlg::OnAddEvent() {
    if (eventTable.AddEvent(kDefaultEventString, L"", L"") != 0) return;
    QTreeWidgetItem* row = NewEventRow(*eventList);
    row->setText(0, Q(kDefaultEventString));
    currentEvent = eventList->indexOfTopLevelItem(row);
    SelectEventRow(currentEvent, true);
    UpdateEventControls();
    PublishLabels();
}

// Works on currentEvent, which has to be a valid row; UpdateEventControls disables the Remove
// button while there is none.
void ZelvaneDlg::OnRemoveEvent() {
    eventTable.RemoveEvent(currentEvent);
    // The counts are kept by table position, which the later events just left.
    statistics.Reset();
    // takeTopLevelItem hands the row's ownership to the caller, hence the delete.
    delete eventList->takeTopLevelItem(currentEvent);
    // The selection stays at the same index, now the following event, unless the last row went. Of
    // three rows, removing row 0 leaves 0 current and removing row 2 makes 1 current; removing a
    // sole row gives -1.
    if (currentEvent >= eventList->topLevelItemCount()) --currentEvent;
    if (currentEvent >= 0) SelectEventRow(currentEvent, false);
    UpdateEventControls();
}

void ZelvaneDlg::OnClickEventList(int row) {
    currentEvent = row;
    UpdateEventControls();
}

// Marks the row in the list and leaves currentEvent to the caller. A row outside the list is
// ignored, as topLevelItem returns null for it.
void ZelvaneDlg::SelectEventRow(int row, bool scrollIntoView) {
    QTreeWidgetItem* item = eventList->topLevelItem(row);
    if (!item) return;
    if (scrollIntoView) {
        eventList->setCurrentItem(item);
        eventList->scrollToItem(item);
        return;
    }
    // The highlighted row is also the list's current row, so that keys move on
    // from it and no other row keeps a focus frame; the list does not scroll.
    eventList->HighlightRow(row);
}

// Shared by the three property fields, which differ in their column and table setter. When the
// setter refuses the text, the row and the published labels stay as they were.
void ZelvaneDlg::CommitField(QLineEdit* field, int column,
                             int (EventProcessor::*setter)(int, const std::wstring&)) {
    const QString text = field->text();
    if ((eventTable.*setter)(currentEvent, text.toStdWString()) != 0) return;
    // The row shows the text as typed, which may differ from what the table keeps.
    if (QTreeWidgetItem* row = eventList->topLevelItem(currentEvent)) row->setText(column, text);
    PublishLabels();
}

void ZelvaneDlg::OnKillFocusEventString() {
    CommitField(eventStringField, 0, &EventProcessor::SetEventString);
}

void ZelvaneDlg::OnKillFocusEventID() {
    CommitField(eventIDField, 1, &EventProcessor::SetEventID);
}

void ZelvaneDlg::OnKillFocusTTLValue() {
    CommitField(ttlValueField, 2, &EventProcessor::SetEventTTL);
}

void ZelvaneDlg::OnAddResponse() {
    if (eventTable.AddResponse(currentEvent, kNewEventResponse) != 0) return;
    responseList->addItem(Q(kNewEventResponse));
    currentResponse = responseList->count() - 1;
    SelectResponseItem(currentResponse);
    removeResponseButton->setEnabled(true);
}

// The list follows when the table has removed the response, so that list rows and response indexes
// keep matching.
void ZelvaneDlg::OnRemoveResponse() {
    if (eventTable.RemoveResponse(currentEvent, currentResponse) != 0) return;
    {
        // Taking the item out moves the list's selection while currentResponse still holds the old
        // index, so the signal is held back until both agree again.
        const QSignalBlocker quiet(responseList);
        delete responseList->takeItem(currentResponse);
    }
    if (currentResponse >= responseList->count()) --currentResponse;
    if (currentResponse >= 0) {
        SelectResponseItem(currentResponse);
    } else {
        removeResponseButton->setEnabled(false);
    }
}

// Callers set currentResponse before they come here. Without the blocker, OnSelChangeResponseList
// would find the same index in both places, take it for a second press and open the editor.
void ZelvaneDlg::SelectResponseItem(int index) {
    const QSignalBlocker quiet(responseList);
    responseList->setCurrentRow(index);
}

// Tells a new selection from a repeated press by comparing with currentResponse. With response 1
// current, a press on 2 just records 2; another press on 2 opens its editor.
void ZelvaneDlg::OnSelChangeResponseList() {
    const QList<QListWidgetItem*> selected = responseList->selectedItems();
    const int index = selected.isEmpty() ? -1 : responseList->row(selected.constFirst());
    if (index != currentResponse) {
        currentResponse = index;
        return;
    }
    // A press on the response that was already selected: edit it in place.
    EditResponseInPlace(index);
}

// A disabled list means no event or an open stream, when responses must not change. An index of -1
// yields a null item and ends here too.
void ZelvaneDlg::EditSelectedResponse() {
    const QListWidgetItem* item = responseList->item(currentResponse);
    if (!responseList->isEnabled() || !item || !item->isSelected()) return;
    EditResponseInPlace(currentResponse);
}

// Allows one edit at a time. The signal is connected before BeginEdit, so that the end of the edit
// cannot be missed.
void ZelvaneDlg::EditResponseInPlace(int index) {
    if (activeEditor && activeEditor->IsEditing()) return;
    auto* editor = new CLBEditorWnd(*responseList);
    connect(editor, &CLBEditorWnd::editEnded, this, &ZelvaneDlg::StoreEditedResponse);
    activeEditor = editor;
    editor->BeginEdit(index);
}

// Reads the text back from the list item rather than from the editor, so the item must hold the
// new text by the time editEnded is emitted.
void ZelvaneDlg::StoreEditedResponse() {
    const QListWidgetItem* item = responseList->item(currentResponse);
    const QString text = item ? item->text() : QString();
    eventTable.SetResponse(currentEvent, currentResponse, text.toStdWString());
}

#include "gridkeys.h"

#include <algorithm>

namespace {

using Act = TGridKeys::Act;
using Action = TGridKeys::Action;

} // namespace

TGridKeys::Action TGridKeys::keyDown(int key, Qt::KeyboardModifiers modifiers, const State &state)
{
    // The modifier rule is settled before any key acts: with Ctrl held only
    // the Ctrl keys do anything, so Ctrl+Enter or Ctrl+F2 must not
    // reach the plain keys (nor, with the query closed, open an editor).
    if (modifiers & Qt::ControlModifier) {
        return state.active ? ctrlKey(key, state) : Action{};
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        return {state.editorVisible ? Act::EditorEnter : Act::WriteAndShowEditor};
    }
    if (!state.active) {
        return {}; // a closed query: only Enter and typing act
    }
    return plainKey(key, modifiers, state);
}

// The keys that act while Ctrl is held; every other key then does nothing.
TGridKeys::Action TGridKeys::ctrlKey(int key, const State &state)
{
    const auto moveBy = [](int distance) { return distance != 0 ? Action{Act::MoveBy, distance} : Action{}; };
    const int columns = static_cast<int>(state.widths.size());
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        return moveBy(-state.activeRecord);
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        return moveBy(std::max(0, state.recordCount - 1) - state.activeRecord);
    case Qt::Key_Home:
        return {Act::First};
    case Qt::Key_End:
        return {Act::Last};
    case Qt::Key_Left:
        return {Act::SelectColumn, 0};
    case Qt::Key_Right:
        return {Act::SelectColumn, columns - 1};
    case Qt::Key_Delete:
        if (state.readOnly || state.empty) {
            return {};
        }
        if (!state.canModify) {
            return state.readOnlyNoticeDue ? Action{Act::ReadOnlyNotice} : Action{};
        }
        return {Act::DeleteRecord};
    default:
        return {};
    }
}

TGridKeys::Action TGridKeys::plainKey(int key, Qt::KeyboardModifiers modifiers, const State &state)
{
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const int columns = static_cast<int>(state.widths.size());
    switch (key) {
    case Qt::Key_Up:
        return {Act::PriorRow};
    case Qt::Key_Down:
        return {Act::NextRow};
    case Qt::Key_PageUp:
        return state.visibleRows != 0 ? Action{Act::MoveBy, -state.visibleRows} : Action{};
    case Qt::Key_PageDown:
        return state.visibleRows != 0 ? Action{Act::MoveBy, state.visibleRows} : Action{};
    case Qt::Key_Left:
        return columnStep(-1, state);
    case Qt::Key_Right:
        return columnStep(1, state);
    // With a single column, Home and End go to the first and last record.
    case Qt::Key_Home:
        return columns == 1 ? Action{Act::First} : Action{Act::SelectColumn, 0};
    case Qt::Key_End:
        return columns == 1 ? Action{Act::Last} : Action{Act::SelectColumn, columns - 1};
    case Qt::Key_Tab:
        return alt ? Action{} : Action{Act::Tab, shift ? 0 : 1};
    case Qt::Key_Backtab:
        return alt ? Action{} : Action{Act::Tab, 0};
    case Qt::Key_Insert:
        if (state.readOnly || !state.editing) {
            return {};
        }
        if (!state.canModify) {
            return state.readOnlyNoticeDue ? Action{Act::ReadOnlyNotice} : Action{};
        }
        return {Act::Insert};
    case Qt::Key_Escape:
        return {Act::Escape};
    case Qt::Key_F2:
        return {Act::ShowEditorAtEnd};
    default:
        return {};
    }
}

// Left and Right skip columns of no width.
TGridKeys::Action TGridKeys::columnStep(int step, const State &state)
{
    const int columns = static_cast<int>(state.widths.size());
    for (int c = state.column + step; c >= 0 && c < columns; c += step) {
        if (state.widths[c] > 0) {
            return {Act::SelectColumn, c};
        }
    }
    return {};
}

bool TGridKeys::isCharacter(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    if (text.isEmpty() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        return false;
    }
    const char16_t first = text.front().unicode();
    if ((first < 32 && key != Qt::Key_Backspace) || first == 127) {
        return false;
    }
    // These keys act in the table even when they bring a character.
    return key != Qt::Key_Tab && key != Qt::Key_Backtab && key != Qt::Key_Escape && key != Qt::Key_Return
           && key != Qt::Key_Enter;
}

TGridKeys::TabTarget TGridKeys::tabTarget(int start, bool forward, const std::vector<bool> &stops)
{
    const int count = static_cast<int>(stops.size());
    const auto isStop = [&](int c) { return c >= 0 && c < count && stops[c]; };
    TabTarget target{start, false};
    int &c = target.column;
    while (true) {
        if (forward) {
            if (++c >= count) {
                target.wrapped = true;
                c = 0;
            }
        } else {
            if (--c < 0) {
                target.wrapped = true;
                c = count - 1;
            }
        }
        if (c == start || isStop(c)) {
            return target;
        }
    }
}

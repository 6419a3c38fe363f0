/*
 * Checks the keyboard decisions of the grid as plain functions: a key, its modifiers and a State
 * snapshot go in, and a decision comes out, with no window or query opened. One test asks keyDown
 * for an Action, another asks isCharacter whether a key press is text for the cell, and the last
 * asks tabTarget where Tab lands. Each test walks a table of cases and reports mismatches without
 * stopping, so one run shows every row that fails. The key cases start from the same browsing
 * state and change just the fields they are about.
 */
#include "grid/gridkeys.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Act = TGridKeys::Act;
using Action = TGridKeys::Action;

// An open, modifiable query; four columns, the second of no width; the
// current cell in the third column on the fourth of ten rows.
TGridKeys::State browsing()
{
    // readOnly, editing, editorVisible and readOnlyNoticeDue are not set here, so the cases rely
    // on the defaults of State. Plain Ins expects Insert while the case that clears editing
    // expects nothing, so a change of these defaults would show up as failures in the table.
    TGridKeys::State s;
    s.active = true;
    s.canModify = true;
    s.empty = false;
    s.column = 2;
    s.widths = {50, 0, 60, 70};
    s.activeRecord = 3;
    s.recordCount = 10;
    s.visibleRows = 10;
    return s;
}

// One row of the key table. setUp alters a fresh browsing state before the key is decided, and an
// expected value of {} stands for the default Action, which is how the rows say that a key does
// nothing.
struct KeyCase {
    const char *what;
    int key;
    Qt::KeyboardModifiers modifiers;
    std::function<void(TGridKeys::State &)> setUp;
    Action expected;
};

// For rows that need the browsing state unchanged. The loop calls setUp without testing it, and
// calling an empty std::function would throw, so a row has to name some callable.
const auto asIs = [](TGridKeys::State &) {};

TEST(GridKeys, DecidesEachKeyFromTheGridsState)
{
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    // The move values follow from browsing(). The current row is 3 of 10, counted from 0, so
    // Ctrl+Up gives 0 - 3 = -3 and Ctrl+PgDn gives 9 - 3 = 6. Left from column 2 passes column 1,
    // whose width is 0, and selects 0. For Del and Ins the order of the checks matters too: an
    // empty dataset or a read-only grid yields nothing even when the read-only notice is still
    // due.
    const KeyCase cases[] = {
        // With Ctrl held only the Ctrl keys act, and only on an open query.
        {"Ctrl+Enter does nothing", Qt::Key_Return, ctrl, asIs, {}},
        {"Ctrl+F2 does nothing", Qt::Key_F2, ctrl, asIs, {}},
        {"Ctrl+Home on a closed query", Qt::Key_Home, ctrl, [](auto &s) { s.active = false; }, {}},
        {"Ctrl+Up to the top row", Qt::Key_Up, ctrl, asIs, {Act::MoveBy, -3}},
        {"Ctrl+PgUp on the top row", Qt::Key_PageUp, ctrl, [](auto &s) { s.activeRecord = 0; }, {}},
        {"Ctrl+PgDn to the bottom row", Qt::Key_PageDown, ctrl, asIs, {Act::MoveBy, 6}},
        {"Ctrl+Home", Qt::Key_Home, ctrl, asIs, {Act::First}},
        {"Ctrl+End", Qt::Key_End, ctrl, asIs, {Act::Last}},
        {"Ctrl+Left", Qt::Key_Left, ctrl, asIs, {Act::SelectColumn, 0}},
        {"Ctrl+Right", Qt::Key_Right, ctrl, asIs, {Act::SelectColumn, 3}},
        {"Ctrl+Del", Qt::Key_Delete, ctrl, asIs, {Act::DeleteRecord}},
        {"Ctrl+Del read-only grid", Qt::Key_Delete, ctrl, [](auto &s) { s.readOnly = true; }, {}},
        {"Ctrl+Del empty dataset", Qt::Key_Delete, ctrl, [](auto &s) { s.empty = true; }, {}},
        {"Ctrl+Del read-only dataset", Qt::Key_Delete, ctrl, [](auto &s) { s.canModify = false; }, {}},
        {"Ctrl+Del on a read-only server, untold", Qt::Key_Delete, ctrl,
         [](auto &s) { s.canModify = false; s.readOnlyNoticeDue = true; }, {Act::ReadOnlyNotice}},
        {"Ctrl+Del on a read-only server, empty", Qt::Key_Delete, ctrl,
         [](auto &s) { s.canModify = false; s.readOnlyNoticeDue = true; s.empty = true; }, {}},
        // Enter acts even on a closed query; nothing else does.
        {"Enter opens the editor", Qt::Key_Return, none, asIs, {Act::WriteAndShowEditor}},
        {"Enter in the open editor", Qt::Key_Enter, none, [](auto &s) { s.editorVisible = true; }, {Act::EditorEnter}},
        {"Enter on a closed query", Qt::Key_Return, none, [](auto &s) { s.active = false; }, {Act::WriteAndShowEditor}},
        {"Down on a closed query", Qt::Key_Down, none, [](auto &s) { s.active = false; }, {}},
        {"Up", Qt::Key_Up, none, asIs, {Act::PriorRow}},
        {"Down", Qt::Key_Down, none, asIs, {Act::NextRow}},
        {"PgUp", Qt::Key_PageUp, none, asIs, {Act::MoveBy, -10}},
        {"PgDn", Qt::Key_PageDown, none, asIs, {Act::MoveBy, 10}},
        {"Left skips a column of no width", Qt::Key_Left, none, asIs, {Act::SelectColumn, 0}},
        {"Left on the first column", Qt::Key_Left, none, [](auto &s) { s.column = 0; }, {}},
        {"Right", Qt::Key_Right, none, asIs, {Act::SelectColumn, 3}},
        {"Right on the last column", Qt::Key_Right, none, [](auto &s) { s.column = 3; }, {}},
        {"Home", Qt::Key_Home, none, asIs, {Act::SelectColumn, 0}},
        {"End", Qt::Key_End, none, asIs, {Act::SelectColumn, 3}},
        {"Home with one column", Qt::Key_Home, none, [](auto &s) { s.widths = {50}; }, {Act::First}},
        {"End with one column", Qt::Key_End, none, [](auto &s) { s.widths = {50}; }, {Act::Last}},
        {"Tab", Qt::Key_Tab, none, asIs, {Act::Tab, 1}},
        {"Shift+Tab", Qt::Key_Tab, Qt::ShiftModifier, asIs, {Act::Tab, 0}},
        {"Backtab", Qt::Key_Backtab, Qt::ShiftModifier, asIs, {Act::Tab, 0}},
        {"Alt+Tab", Qt::Key_Tab, Qt::AltModifier, asIs, {}},
        {"Ins", Qt::Key_Insert, none, asIs, {Act::Insert}},
        {"Ins read-only grid", Qt::Key_Insert, none, [](auto &s) { s.readOnly = true; }, {}},
        {"Ins without dgEditing", Qt::Key_Insert, none, [](auto &s) { s.editing = false; }, {}},
        {"Ins read-only dataset", Qt::Key_Insert, none, [](auto &s) { s.canModify = false; }, {}},
        {"Ins on a read-only server, untold", Qt::Key_Insert, none,
         [](auto &s) { s.canModify = false; s.readOnlyNoticeDue = true; }, {Act::ReadOnlyNotice}},
        {"Ins on a read-only server, read-only grid", Qt::Key_Insert, none,
         [](auto &s) { s.canModify = false; s.readOnlyNoticeDue = true; s.readOnly = true; }, {}},
        {"Esc", Qt::Key_Escape, none, asIs, {Act::Escape}},
        {"F2", Qt::Key_F2, none, asIs, {Act::ShowEditorAtEnd}},
        {"Del without Ctrl", Qt::Key_Delete, none, asIs, {}},
    };
    for (const KeyCase &c : cases) {
        // Built anew for each row, since setUp writes into it and a change such as active = false
        // would otherwise leak into the rows that follow.
        TGridKeys::State s = browsing();
        c.setUp(s);
        const Action got = TGridKeys::keyDown(c.key, c.modifiers, s);
        // Act and value are compared separately, so a right action with a wrong distance or column
        // is told apart from a wrong action.
        EXPECT_EQ(got.act, c.expected.act) << c.what;
        EXPECT_EQ(got.value, c.expected.value) << c.what;
    }
}

// The text of a key event does not settle the matter by itself: Tab, Return, Escape and Del carry
// control characters as text, yet they must stay keys of the table. Backspace is the exception and
// counts as input for the cell.
TEST(GridKeys, TellsCharactersForTheCellFromKeysOfTheTable)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool character;
    };
    // The same key A changes sides with its modifier: Alt leaves it a character, Ctrl and Meta do
    // not. The Meta row still carries the text "a", so the modifier has to be looked at as well as
    // the text. Up brings an empty text.
    const Case cases[] = {
        {Qt::Key_A, Qt::NoModifier, QStringLiteral("a"), true},
        {Qt::Key_A, Qt::AltModifier, QStringLiteral("a"), true},
        {Qt::Key_A, Qt::ControlModifier, QStringLiteral("\x01"), false},
        {Qt::Key_A, Qt::MetaModifier, QStringLiteral("a"), false},
        {Qt::Key_Backspace, Qt::NoModifier, QStringLiteral("\b"), true},
        {Qt::Key_Delete, Qt::NoModifier, QStringLiteral("\x7f"), false},
        {Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"), false},
        {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), false},
        {Qt::Key_Escape, Qt::NoModifier, QStringLiteral("\x1b"), false},
        {Qt::Key_Up, Qt::NoModifier, QString(), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(TGridKeys::isCharacter(c.key, c.modifiers, c.text), c.character)
            << c.key << " " << c.text.toStdString();
    }
}

// The search steps from the start column in the given direction, passes columns whose stop is
// false and goes round at either end of the row.
TEST(GridKeys, TabFindsTheNextStopAndWrapsToTheNextRow)
{
    struct Case {
        int start;
        bool forward;
        std::vector<bool> stops;
        int column;
        // True when the search went past an end of the row, in either direction, which tells the
        // caller that the row has to change too.
        bool wrapped;
    };
    // From column 2 forward in {true, false, true} the search passes the end, restarts at 0 and
    // stops there, so wrapped is true. From column 0 backward it passes the front and lands on 2,
    // wrapped again. From 2 backward it skips 1 and reaches 0 inside the row. With no stops at all
    // it still ends, back at its start.
    const Case cases[] = {
        {0, true, {true, false, true}, 2, false},
        {2, true, {true, false, true}, 0, true},
        {0, false, {true, false, true}, 2, true},
        {2, false, {true, false, true}, 0, false},
        // No other stop: back to the same column, a row on.
        {1, true, {false, false, false}, 1, true},
        {0, true, {true}, 0, true},
    };
    for (const Case &c : cases) {
        const TGridKeys::TabTarget target = TGridKeys::tabTarget(c.start, c.forward, c.stops);
        EXPECT_EQ(target.column, c.column) << c.start << (c.forward ? " forward" : " back");
        EXPECT_EQ(target.wrapped, c.wrapped) << c.start << (c.forward ? " forward" : " back");
    }
}

} // namespace

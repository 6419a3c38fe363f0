#pragma once

#include <Qt>
#include <QString>

#include <vector>

// The grid's keyboard table as plain decisions, apart from any widget: from
// a key, its modifiers and a snapshot of the grid and its dataset, which
// action the grid takes. The grid carries the action out.
class TGridKeys {
public:
    // What the grid knows when the key arrives.
    struct State {
        bool active = false;        // the query is open
        bool editorVisible = false;
        bool editing = true;        // dgEditing
        bool readOnly = false;      // the grid's own ReadOnly
        bool canModify = false;     // the dataset can be modified
        // It cannot, the server being read-only, and the user is yet to
        // be told why.
        bool readOnlyNoticeDue = false;
        bool empty = true;          // the dataset holds no records
        int column = 0;             // the current data column
        std::vector<int> widths;    // the data columns' widths
        int activeRecord = 0;       // the current record's row
        int recordCount = 0;        // records in the window
        int visibleRows = 1;        // data rows that fit completely
    };

    enum class Act {
        None,
        EditorEnter,        // the open editor writes its text and closes
        WriteAndShowEditor, // the pending text is written, the editor opens
        PriorRow,
        NextRow,
        MoveBy,             // by `value` records
        First,
        Last,
        SelectColumn,       // data column `value`
        Tab,                // to the next tab stop; `value` 1 forward, 0 back
        Insert,
        Escape,
        ShowEditorAtEnd,    // F2: the editor opens with the caret at the end
        DeleteRecord,       // after the confirmation the options ask for
        ReadOnlyNotice,     // a change the server refuses: say why
    };
    struct Action {
        Act act = Act::None;
        int value = 0;
        bool operator==(const Action &) const = default;
    };

    // The action of a key pressed in the grid (not typed into a cell).
    static Action keyDown(int key, Qt::KeyboardModifiers modifiers, const State &state);

    // Whether a key press is a character for the cell (the editor opens
    // and takes it) rather than a key of the table above.
    static bool isCharacter(int key, Qt::KeyboardModifiers modifiers, const QString &text);

    // Where Tab goes from `start`: the next column in `stops` that is a tab
    // stop, wrapping to the next (or prior) row at the ends, or back to
    // `start` when no other column is one.
    struct TabTarget {
        int column = 0;
        bool wrapped = false;
    };
    static TabTarget tabTarget(int start, bool forward, const std::vector<bool> &stops);

private:
    static Action ctrlKey(int key, const State &state);
    static Action plainKey(int key, Qt::KeyboardModifiers modifiers, const State &state);
    static Action columnStep(int step, const State &state);
};

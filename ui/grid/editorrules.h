#pragma once

#include "field.h"

#include <Qt>
#include <QChar>

// The cell editor's rules as plain decisions, apart from any widget: what
// becomes of a typed character, which keys the editor keeps and which it
// hands to the grid, and which fields can be typed into at all.
class TEditorRules {
public:
    // The typed-character steps, in their order.
    enum class CharStep {
        Enter,       // the grid writes the pending text and closes the editor
        Beep,        // the field does not take it: dropped with the beep
        Drop,        // Tab and Esc characters: dropped silently (their keys act)
        NeedsModify, // allowed only when the record can be modified
        Pass,        // edits the text as in any text box
    };
    static CharStep classify(QChar c, const TField *field, bool queryActive);

    // Where a key pressed in the open editor goes.
    enum class KeyRoute {
        Grid,               // as if pressed in the grid
        Editor,             // caret movement and selection, kept
        EditorIfModifiable, // Del and Backspace: only when the record can be modified
        Paste,              // Shift+Ins
        Cut,                // Shift+Del
        Copy,               // Ctrl+Ins
        CaretToEnd,         // F2
        Enter,
        Ignore,
        Other, // characters and the text box's own key sequences
    };
    static KeyRoute route(int key, Qt::KeyboardModifiers modifiers);

    // Kinds whose columns are shown but never typed into.
    static bool isTypeable(TFieldType type);
    // The editor's maximum length for a field: its size for the text
    // kinds whose size the database enforces, else none (0).
    static int maxLength(const TField *field);
};

/*
 * Turns a character, a key or a field into a verdict by fixed tests, keeping no state between
 * calls. The caller does the work, including the modification check that NeedsModify and
 * EditorIfModifiable ask for. The order of the tests carries meaning, as the first match decides.
 */
#include "editorrules.h"

TEditorRules::CharStep TEditorRules::classify(QChar c, const TField *field, bool queryActive)
{
    const char16_t u = c.unicode();
    if (u == u'\r' || u == u'\n') {
        return CharStep::Enter;
    }
    // Only codes from 32 up are put to the field; control codes skip this test, so Backspace (8)
    // works whatever the field accepts. Without an active query or a field, every printable
    // character beeps.
    if (u >= 32 && (!queryActive || !field || !field->isValidChar(c))) {
        return CharStep::Beep;
    }
    if (u == u'\t' || u == 27) {
        return CharStep::Drop;
    }
    // Backspace, Ctrl+V and Ctrl+X change the text like any character.
    if (u >= 32 || u == 8 || u == 0x16 || u == 0x18) {
        return CharStep::NeedsModify;
    }
    return CharStep::Pass;
}

TEditorRules::KeyRoute TEditorRules::route(int key, Qt::KeyboardModifiers modifiers)
{
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool alt = modifiers & Qt::AltModifier;
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Escape:
        return KeyRoute::Grid;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return alt ? KeyRoute::Ignore : KeyRoute::Grid;
    case Qt::Key_Insert:
        if (!ctrl && !shift && !alt) {
            return KeyRoute::Grid;
        }
        // Alt is not looked at from here on, so Alt+Shift+Ins still pastes. Ctrl+Shift+Ins matches
        // neither test and is ignored.
        if (shift && !ctrl) {
            return KeyRoute::Paste;
        }
        if (ctrl && !shift) {
            return KeyRoute::Copy;
        }
        return KeyRoute::Ignore;
    case Qt::Key_Delete:
        // Ctrl is tested before Shift, so Ctrl+Shift+Del goes to the grid and does not cut.
        if (ctrl) {
            return KeyRoute::Grid;
        }
        return shift ? KeyRoute::Cut : KeyRoute::EditorIfModifiable;
    case Qt::Key_Backspace:
        return KeyRoute::EditorIfModifiable;
    case Qt::Key_F2:
        return KeyRoute::CaretToEnd;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return KeyRoute::Enter;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
        return KeyRoute::Editor;
    default:
        return KeyRoute::Other;
    }
}

bool TEditorRules::isTypeable(TFieldType type)
{
    switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftMemo:
    case ftDataSet:
        return false;
    default:
        return true;
    }
}

int TEditorRules::maxLength(const TField *field)
{
    // Only a limit the database holds text to: none where it has none.
    if (field && (field->dataType() == ftString || field->dataType() == ftWideString) && field->sizeEnforced()) {
        return field->size();
    }
    return 0;
}

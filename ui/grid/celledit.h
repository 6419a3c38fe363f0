#pragma once

#include <QString>

class TField;

// The cell edit apart from any widget: text typed into the grid's cell
// editor belongs to one record and one field, and is written there or
// nowhere. The editor widget keeps the text and the caret; this keeps the
// field and the record the text belongs to, and whether the user has
// changed it since, and drops the change as soon as the record or the
// field is gone.
class TCellEdit {
public:
    // The field being edited; null for a column without one, or while the
    // dataset is closed.
    TField *field() const noexcept { return field_; }
    // Changed by the user and not yet written.
    bool pending() const noexcept { return pending_; }

    // Starts editing `field` in the current record with nothing pending;
    // returns the text to show, the field's edit text ("" without a field).
    QString open(TField *field);
    // The field's text again, the change dropped (Esc, a change from
    // elsewhere); returns the text to show.
    QString reload();
    // The user changed the editor's text.
    void edited() noexcept { pending_ = true; }
    // Writes the editor's text into the field when it is pending. Where
    // the field's text is only a rendering of its value (a double's
    // fifteen digits, a time without its fraction, a local time in the
    // hour a clock change repeats: TField::showsExactly), text equal to
    // what the field shows now leaves the value as it is, so text the user
    // left as it was is never written back. Otherwise the text is the
    // user's, the same text or an empty one included. The comparison is
    // with the field as it is now, not as it was when the editor opened:
    // after a refused post the field holds the refused text, and text
    // corrected back to the stored one must replace it. Nothing is pending
    // afterwards. Throws what TField::setText throws; the text then stays
    // pending.
    void write(const QString &typed);
    // Whether a change of `changed` (null: any field) in the current record
    // leaves the field's text other than `shown`, the editor's text.
    bool outdated(const TField *changed, const QString &shown) const;

    // The current record is now at record-window row `row`, after the
    // window scrolled by `distance` rows. Returns whether that is another
    // record than the text's: its change is then dropped.
    bool follow(int row, int distance = 0);
    // The dataset opened or closed, its current record at `row`: the text
    // belongs to no field and nothing is pending.
    void reset(int row);
    // The field left the grid's columns: no field, nothing pending.
    void dropField() noexcept;

    // The grid selected its input method. The editor, set up afterwards,
    // selects it again as it takes the focus: takeInputMethodReselect says
    // whether it is due, once.
    void inputMethodSelected() noexcept { reselectInputMethod_ = true; }
    bool takeInputMethodReselect() noexcept;

private:
    TField *field_ = nullptr;
    int row_ = -1;
    bool pending_ = false;
    bool reselectInputMethod_ = false;
};

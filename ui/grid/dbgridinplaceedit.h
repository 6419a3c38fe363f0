#pragma once

#include <QElapsedTimer>
#include <QLineEdit>
#include <QValidator>

class TDBGrid;

// The grid's cell editor: a frameless text box over the current cell. It
// lets a change through only when the grid's modification check passes,
// filters typed characters by the field, hands the navigation keys to the
// grid and copies every change of its text to the grid at once.
class TDBGridInplaceEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TDBGridInplaceEdit(TDBGrid *grid);

    // Replaces the text without marking it as changed by the user; the
    // whole text is selected or the caret goes to the end.
    void load(const QString &text, bool selectAll);
    // The most characters the user may make the text hold, 0 for no limit.
    // Characters are code points, as the database counts them: a character
    // outside the Basic Multilingual Plane is one, not two. A loaded text
    // that is already longer is kept whole and may only shrink.
    void setCharLimit(int limit);

    // The most characters (UTF-16 units) the editor holds. Beyond about a
    // million a text box lays out and draws too slowly to type in, and
    // beyond some tens of millions it draws nothing at all. A change that
    // would make the text longer is refused with a message; a stored text
    // that is longer is shown by its beginning and cannot be changed here.
    static constexpr int kCapacity = 1 << 20;
    // Whether the text shown is only the beginning of the loaded one.
    bool holdsPart() const noexcept { return !whole_.isNull(); }

    // Opened by a click: a second click within the double-click time
    // selects the word under the pointer.
    void markOpenedByClick() { openedByClick_.start(); }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // A key the text box handles itself; `mayModify` runs the modification
    // check first.
    void passOn(QKeyEvent *event, bool mayModify);
    // The steps of a key press, in order; the first two return whether
    // they took the key. A key the editor rules route (navigation, Enter,
    // clipboard keys) ...
    bool routeKey(QKeyEvent *event, Qt::KeyboardModifiers mods);
    // ... else a typed character, filtered by the field ...
    bool routeTypedCharacter(QKeyEvent *event, Qt::KeyboardModifiers mods);
    // ... else a shortcut of the text box, let through only when it copies,
    // selects or (after the modification check) edits the text.
    void passOnShortcut(QKeyEvent *event);
    // An input-method event, inside the guard.
    void inputMethodCommit(QInputMethodEvent *event);

    friend class CharLimitValidator;
    // Fits a changed text to the limit: keeps what the change inserted only
    // as far as it fits, never splitting a character. Refuses, and notes
    // why, a change that the editor cannot hold.
    QValidator::State fitToLimit(QString &text, int &pos) const;
    QValidator::State fitToCharLimit(QString &text, int &pos) const;
    // Throws the message of a change the editor refused since the last
    // call, if any. Called after each event that may change the text,
    // outside the text box's own code.
    void raiseRefusal();
    // Notes the refusal of a change when the text is held in part.
    bool refuseChangeOfPart();
    // Copies the selection; of a text held in part, a selection that
    // reaches the end copies the rest of the whole text as well.
    void copySelection();
    enum class Refusal { None, TooLong, HeldInPart };

    TDBGrid *grid_;
    int charLimit_ = 0;
    bool loading_ = false;
    QString accepted_; // the text as it was before the change being checked
    QString whole_;    // a loaded text longer than kCapacity; null otherwise
    mutable Refusal refusal_ = Refusal::None;
    QElapsedTimer openedByClick_;
    // The selection a composition started over, replaced when it commits.
    int composeStart_ = -1;
    int composeLength_ = 0;
};

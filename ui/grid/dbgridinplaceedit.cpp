#include "dbgridinplaceedit.h"

#include "dbgrid.h"
#include "editorrules.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// The text box's own key sequences that change the text.
bool modifiesText(const QKeyEvent *event)
{
    static const QKeySequence::StandardKey modifying[] = {
        QKeySequence::Undo,          QKeySequence::Redo,           QKeySequence::Cut,
        QKeySequence::Paste,         QKeySequence::Delete,         QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
        QKeySequence::Backspace,
    };
    for (QKeySequence::StandardKey k : modifying) {
        if (event->matches(k)) {
            return true;
        }
    }
    return false;
}

qsizetype codePoints(QStringView text)
{
    qsizetype n = text.size();
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i].isHighSurrogate() && text[i + 1].isLowSurrogate()) {
            --n;
            ++i;
        }
    }
    return n;
}

// The first `count` code points of `text`.
QString leftCodePoints(const QString &text, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype n = 0; n < count && i < text.size(); ++n) {
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2 : 1;
    }
    return text.left(i);
}

} // namespace

// The text box's own length limit counts UTF-16 units and cuts through
// surrogate pairs; every change of the text passes through this instead.
class CharLimitValidator : public QValidator {
public:
    explicit CharLimitValidator(TDBGridInplaceEdit *edit) : QValidator(edit), edit_(edit) {}
    State validate(QString &input, int &pos) const override { return edit_->fitToLimit(input, pos); }

private:
    TDBGridInplaceEdit *edit_;
};

TDBGridInplaceEdit::TDBGridInplaceEdit(TDBGrid *grid) : QLineEdit(grid->viewport()), grid_(grid)
{
    setFrame(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The text box keeps 2 pixels left and 1 above its text; one more
    // above puts the text 2 pixels from the cell's top edge.
    setTextMargins(0, 1, 0, 0);
    // Drops and the text box's own menu would change the text without the
    // modification check.
    setAcceptDrops(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setAttribute(Qt::WA_InputMethodEnabled);
    hide();
    connect(this, &QLineEdit::textEdited, this, [this] { grid_->editorTextEdited(); });
    // The text box's own limit would cut longer text on loading and on
    // paste without a word; kCapacity and the character limit apply instead.
    setMaxLength(std::numeric_limits<int>::max());
    setValidator(new CharLimitValidator(this));
    connect(this, &QLineEdit::textChanged, this, [this](const QString &text) { accepted_ = text; });
}

void TDBGridInplaceEdit::setCharLimit(int limit) { charLimit_ = std::max(0, limit); }

QValidator::State TDBGridInplaceEdit::fitToLimit(QString &text, int &pos) const
{
    // The text box also asks about the text it holds; that is no change.
    if (loading_ || text == accepted_) {
        return QValidator::Acceptable;
    }
    if (holdsPart()) {
        refusal_ = Refusal::HeldInPart;
        return QValidator::Invalid;
    }
    const QValidator::State state = fitToCharLimit(text, pos);
    if (state != QValidator::Invalid && text.size() > kCapacity && text.size() > accepted_.size()) {
        refusal_ = Refusal::TooLong;
        return QValidator::Invalid;
    }
    return state;
}

void TDBGridInplaceEdit::raiseRefusal()
{
    const Refusal refusal = std::exchange(refusal_, Refusal::None);
    if (refusal == Refusal::TooLong) {
        throw Exception(QStringLiteral("The text is too long for the cell editor, which holds at most %1 "
                                       "characters: nothing was changed")
                            .arg(kCapacity));
    }
    if (refusal == Refusal::HeldInPart) {
        throw Exception(QStringLiteral("The value has %1 characters, more than the cell editor holds (%2): it "
                                       "cannot be changed here, and nothing was changed")
                            .arg(whole_.size())
                            .arg(kCapacity));
    }
}

void TDBGridInplaceEdit::copySelection()
{
    if (holdsPart() && hasSelectedText() && selectionEnd() == text().size()) {
        QGuiApplication::clipboard()->setText(whole_.mid(selectionStart()));
        return;
    }
    copy();
}

QValidator::State TDBGridInplaceEdit::fitToCharLimit(QString &text, int &pos) const
{
    if (charLimit_ <= 0) {
        return QValidator::Acceptable;
    }
    const qsizetype length = codePoints(text);
    const qsizetype before = codePoints(accepted_);
    if (length <= charLimit_ || length <= before) {
        return QValidator::Acceptable;
    }
    // A change replaces one span of the text before it: what the two texts
    // share at the start and at the end stays, the rest was inserted.
    const QString &old = accepted_;
    qsizetype prefix = 0;
    while (prefix < text.size() && prefix < old.size() && text[prefix] == old[prefix]) {
        ++prefix;
    }
    if (prefix > 0 && text[prefix - 1].isHighSurrogate()) {
        --prefix;
    }
    qsizetype suffix = 0;
    while (suffix < text.size() - prefix && suffix < old.size() - prefix
           && text[text.size() - 1 - suffix] == old[old.size() - 1 - suffix]) {
        ++suffix;
    }
    if (suffix > 0 && text[text.size() - suffix].isLowSurrogate()) {
        --suffix;
    }
    const QString inserted = text.mid(prefix, text.size() - prefix - suffix);
    const qsizetype keep = codePoints(inserted) - (length - std::max<qsizetype>(charLimit_, before));
    if (keep <= 0) {
        return QValidator::Invalid; // nothing of it fits: the change is undone
    }
    const QString kept = leftCodePoints(inserted, keep);
    text = text.left(prefix) + kept + text.right(suffix);
    pos = static_cast<int>(prefix + kept.size());
    return QValidator::Acceptable;
}

void TDBGridInplaceEdit::load(const QString &text, bool selectAll)
{
    composeStart_ = -1;
    refusal_ = Refusal::None;
    // A stored text is shown whole, even one longer than the limit; one
    // longer than the editor holds, by its beginning (never split inside
    // a character).
    whole_ = text.size() > kCapacity ? text : QString();
    QString shown = text;
    if (holdsPart()) {
        shown = text.left(kCapacity);
        if (shown.back().isHighSurrogate()) {
            shown.chop(1);
        }
    }
    loading_ = true;
    setText(shown);
    loading_ = false;
    accepted_ = this->text();
    if (selectAll) {
        this->selectAll();
    } else {
        deselect();
        setCursorPosition(static_cast<int>(this->text().size()));
    }
}

bool TDBGridInplaceEdit::refuseChangeOfPart()
{
    // Before the modification check, which would start editing the row,
    // and before a cut, which would copy only the part.
    if (holdsPart()) {
        refusal_ = Refusal::HeldInPart;
        return true;
    }
    return false;
}

void TDBGridInplaceEdit::passOn(QKeyEvent *event, bool mayModify)
{
    if (mayModify && (refuseChangeOfPart() || !grid_->canEditModify())) {
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TDBGridInplaceEdit::keyPressEvent(QKeyEvent *event)
{
    guarded(grid_, [&] {
        const Qt::KeyboardModifiers mods =
            event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        refusal_ = Refusal::None;
        if (!routeKey(event, mods) && !routeTypedCharacter(event, mods)) {
            passOnShortcut(event);
        }
        raiseRefusal();
    });
}

bool TDBGridInplaceEdit::routeKey(QKeyEvent *event, Qt::KeyboardModifiers mods)
{
    switch (TEditorRules::route(event->key(), mods)) {
    case TEditorRules::KeyRoute::Grid:
        grid_->gridKey(event->key(), mods);
        return true;
    case TEditorRules::KeyRoute::Editor:
        QLineEdit::keyPressEvent(event);
        if (!event->isAccepted()) {
            // The text box leaves Ctrl+Home and Ctrl+End (a document's start
            // and end) to its parent, the grid, which would post the row and
            // jump to the first or last record. In a one-line box they are
            // the line's start and end.
            const bool mark = mods & Qt::ShiftModifier;
            if (event->key() == Qt::Key_Home) {
                home(mark);
            } else if (event->key() == Qt::Key_End) {
                end(mark);
            }
            event->accept();
        }
        return true;
    case TEditorRules::KeyRoute::EditorIfModifiable:
        passOn(event, true);
        return true;
    case TEditorRules::KeyRoute::Paste:
        if (!refuseChangeOfPart() && grid_->canEditModify()) {
            paste();
        }
        return true;
    case TEditorRules::KeyRoute::Cut:
        if (!refuseChangeOfPart() && grid_->canEditModify()) {
            cut();
        }
        return true;
    case TEditorRules::KeyRoute::Copy:
        copySelection();
        return true;
    case TEditorRules::KeyRoute::CaretToEnd:
        deselect();
        setCursorPosition(static_cast<int>(text().size()));
        return true;
    case TEditorRules::KeyRoute::Enter:
        grid_->editorEnter();
        return true;
    case TEditorRules::KeyRoute::Ignore:
        return true;
    case TEditorRules::KeyRoute::Other:
        break;
    }
    return false;
}

bool TDBGridInplaceEdit::routeTypedCharacter(QKeyEvent *event, Qt::KeyboardModifiers mods)
{
    const QString t = event->text();
    if (t.isEmpty() || (mods & (Qt::ControlModifier | Qt::MetaModifier))) {
        return false;
    }
    switch (TEditorRules::classify(t.front(), grid_->editorField(), grid_->editorQueryActive())) {
    case TEditorRules::CharStep::Enter:
        grid_->editorEnter();
        return true;
    case TEditorRules::CharStep::Beep:
        grid_->refuseCharacter();
        return true;
    case TEditorRules::CharStep::Drop:
        return true;
    case TEditorRules::CharStep::NeedsModify:
        passOn(event, true);
        return true;
    case TEditorRules::CharStep::Pass:
        QLineEdit::keyPressEvent(event);
        return true;
    }
    return false;
}

void TDBGridInplaceEdit::passOnShortcut(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (modifiesText(event)) {
        passOn(event, true);
    }
    // Anything else (Ctrl with a letter that means nothing here) is
    // dropped: the text box must not change the text on its own.
}

void TDBGridInplaceEdit::inputMethodEvent(QInputMethodEvent *event)
{
    guarded(grid_, [&] {
        refusal_ = Refusal::None;
        inputMethodCommit(event);
        raiseRefusal();
    });
}

void TDBGridInplaceEdit::inputMethodCommit(QInputMethodEvent *event)
{
    {
        const QString commit = event->commitString();
        if (commit.isEmpty() && event->replacementLength() == 0) {
            // Composing changes nothing yet. A composition over a selection
            // would drop the selected text at once; it is kept instead and
            // replaced only when the committed text is accepted.
            if (!event->preeditString().isEmpty() && hasSelectedText()) {
                composeStart_ = selectionStart();
                composeLength_ = static_cast<int>(selectedText().size());
                deselect();
                setCursorPosition(composeStart_ + composeLength_);
            } else if (event->preeditString().isEmpty()) {
                composeStart_ = -1;
            }
            QLineEdit::inputMethodEvent(event);
            return;
        }
        bool accepted = true;
        for (QChar c : commit) {
            if (TEditorRules::classify(c, grid_->editorField(), grid_->editorQueryActive())
                == TEditorRules::CharStep::Beep) {
                grid_->refuseCharacter();
                accepted = false;
                break;
            }
        }
        if (accepted && (refuseChangeOfPart() || !grid_->canEditModify())) {
            accepted = false;
        }
        const int start = composeStart_;
        composeStart_ = -1;
        if (accepted) {
            if (start >= 0) {
                setSelection(start, composeLength_);
            }
            QLineEdit::inputMethodEvent(event);
        } else {
            // Keep the composition's end but not its text.
            QInputMethodEvent stripped(event->preeditString(), event->attributes());
            QLineEdit::inputMethodEvent(&stripped);
        }
    }
}

void TDBGridInplaceEdit::mousePressEvent(QMouseEvent *event)
{
    guarded(grid_, [&] {
        if (event->button() == Qt::LeftButton && openedByClick_.isValid()
            && openedByClick_.elapsed() < QApplication::doubleClickInterval()) {
            openedByClick_.invalidate();
            QLineEdit::mouseDoubleClickEvent(event);
            return;
        }
        openedByClick_.invalidate();
        QLineEdit::mousePressEvent(event);
    });
}

void TDBGridInplaceEdit::mouseReleaseEvent(QMouseEvent *event)
{
    guarded(grid_, [&] {
        // The middle button pastes the selection clipboard on X11.
        refusal_ = Refusal::None;
        if (event->button() == Qt::MiddleButton && (refuseChangeOfPart() || !grid_->canEditModify())) {
            raiseRefusal();
            return;
        }
        QLineEdit::mouseReleaseEvent(event);
        raiseRefusal();
    });
}

void TDBGridInplaceEdit::contextMenuEvent(QContextMenuEvent *event) { event->accept(); }

void TDBGridInplaceEdit::focusInEvent(QFocusEvent *event)
{
    guarded(grid_, [&] { QLineEdit::focusInEvent(event); });
}

void TDBGridInplaceEdit::focusOutEvent(QFocusEvent *event)
{
    guarded(grid_, [&] { QLineEdit::focusOutEvent(event); });
}

bool TDBGridInplaceEdit::focusNextPrevChild(bool)
{
    // Tab belongs to the grid's keyboard table.
    return false;
}

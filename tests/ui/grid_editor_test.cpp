#include "gridtest.h"

#include "modalanswerer.h"
#include "navigator/dbnavigator.h"
#include "navigator/navbutton.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QSignalSpy>

namespace {

class GridEditor : public GridTest {
protected:
    // The preedit is text still being composed, the commit is finished text. An empty preedit with
    // a commit ends a composition. The event is delivered before the call returns, so the result
    // can be checked at once.
    void compose(QWidget *to, const QString &preedit, const QString &commit = {})
    {
        QInputMethodEvent e(preedit, {});
        if (!commit.isEmpty()) {
            e.setCommitString(commit);
        }
        QApplication::sendEvent(to, &e);
    }
};

TEST_F(GridEditor, TypingReplacesBackspaceClearsAndF2AppendsThenEnterWritesWithoutPosting)
{
    rows(3);
    key(Qt::Key_Right);
    // Typing on a closed cell starts from an empty editor, so "x" stands alone and is not added to
    // "r1".
    type(QStringLiteral("x"));
    EXPECT_EQ(editorText(), QStringLiteral("x"));
    // Back to an unedited row, so that F2 below finds the stored text again.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    key(Qt::Key_F2);
    ASSERT_TRUE(grid->editorVisible());
    EXPECT_EQ(editorText(), QStringLiteral("r1"));
    EXPECT_FALSE(grid->inplaceEditor()->hasSelectedText());
    // The caret stands behind the two characters of "r1", so the next character is appended.
    EXPECT_EQ(grid->inplaceEditor()->cursorPosition(), 2);
    EXPECT_EQ(query->state(), dsBrowse) << "opening the editor changes nothing";
    type(QStringLiteral("z"));
    EXPECT_EQ(query->state(), dsEdit);
    // Enter closes the editor and hands its text to the field. The row stays in dsEdit, which is
    // why the database still has "r1".
    key(Qt::Key_Return);
    EXPECT_FALSE(grid->editorVisible());
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(field("name"), QStringLiteral("r1z"));
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), QStringLiteral("r1"));
    // Leaving the row is what posts it.
    key(Qt::Key_Down);
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), QStringLiteral("r1z"));
    key(Qt::Key_Backspace);
    EXPECT_EQ(editorText(), QString());
    key(Qt::Key_Down);
    // quote() tells the two apart: it gives '' for the empty text and NULL for null.
    EXPECT_EQ(stored(QStringLiteral("SELECT quote(name) FROM test1 WHERE id = 2")), QStringLiteral("''"))
        << "an emptied text column holds the empty text, not null";
}

TEST_F(GridEditor, EnterOpensWithTheWholeTextSelectedAndClosesAgain)
{
    rows(2);
    key(Qt::Key_Return);
    ASSERT_TRUE(grid->editorVisible());
    EXPECT_EQ(grid->inplaceEditor()->selectedText(), QStringLiteral("1"));
    EXPECT_TRUE(grid->inplaceEditor()->hasFocus());
    // Nothing was changed, so closing must not start an edit: the state stays dsBrowse.
    key(Qt::Key_Return);
    EXPECT_FALSE(grid->editorVisible());
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_EQ(query->state(), dsBrowse);
}

// Left, Right, Home and End stay in the open editor with or without Ctrl
// (and Shift): they move the caret, never the record or the column.
TEST_F(GridEditor, CaretKeysStayInTheEditorWithOrWithoutCtrl)
{
    rows(3);
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    // The text is now five characters long with the caret at 5, and the change is unsaved. A key
    // that left the cell would write or post it.
    type(QStringLiteral(" ab"));
    ASSERT_EQ(editorText(), QStringLiteral("r2 ab"));
    // The caret position and the selection are those expected after the key has been pressed.
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        int caret;
        const char *selected;
    };
    // The cases form one sequence, each starting where the last left the caret, so they cannot be
    // reordered. Ctrl+Left goes from 5 to 3, the start of "ab"; Ctrl+Shift+Home then selects "r2 "
    // back to 0; Ctrl+Right returns to 3, and Ctrl+Shift+End selects "ab".
    const Case cases[] = {
        {Qt::Key_Home, Qt::ControlModifier, 0, ""},
        {Qt::Key_End, Qt::ControlModifier, 5, ""},
        {Qt::Key_Left, Qt::ControlModifier, 3, ""},
        {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier, 0, "r2 "},
        {Qt::Key_Right, Qt::ControlModifier, 3, ""},
        {Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier, 5, "ab"},
        {Qt::Key_Home, Qt::NoModifier, 0, ""},
        {Qt::Key_Right, Qt::NoModifier, 1, ""},
        {Qt::Key_End, Qt::NoModifier, 5, ""},
        {Qt::Key_Left, Qt::NoModifier, 4, ""},
    };
    for (const Case &c : cases) {
        key(c.key, c.mods);
        // Names the key combination in a failure message, since the loop runs the same checks for
        // all cases.
        SCOPED_TRACE(QKeySequence(c.key | c.mods.toInt()).toString().toStdString());
        ASSERT_TRUE(grid->editorVisible());
        EXPECT_EQ(grid->inplaceEditor()->cursorPosition(), c.caret);
        EXPECT_EQ(grid->inplaceEditor()->selectedText(), QString::fromLatin1(c.selected));
        EXPECT_EQ(grid->currentRow(), 1);
        EXPECT_EQ(grid->selectedIndex(), 1);
    }
    EXPECT_EQ(query->state(), dsEdit);
    // The caret keys must neither save nor lose the typed text.
    EXPECT_TRUE(grid->editPending());
    EXPECT_EQ(editorText(), QStringLiteral("r2 ab"));
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 2")), QStringLiteral("r2"))
        << "nothing was posted";
}

// One column type with the text typed into it. The cell holds 1 beforehand: a refused first
// character leaves the editor showing "1", while an accepted one replaces it.
struct RefusedCase {
    const char *name;
    const char *column; // the kind of column n
    const char *typed;
    const char *editor; // the editor's text afterwards
    int beeps;
};
// Test names show the case, not its bytes.
void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }


class GridRefusals : public GridEditor, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GridRefusals, CharactersTheFieldDoesNotTakeBeepAndChangeNothing)
{
    // The declared type of n decides which characters are taken, so it is the part that varies.
    open(QStringLiteral("id INTEGER PRIMARY KEY, n %1").arg(QString::fromLatin1(GetParam().column)),
         {QStringLiteral("INSERT INTO test1 VALUES (1, 1)")});
    key(Qt::Key_Right);
    // Made after the move to the column, so only beeps from typing are counted.
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    // Characters are judged one at a time. With "1.5" in an INTEGER column, 1 is taken, the point
    // beeps and 5 is added, which leaves "15" and one beep.
    type(QString::fromUtf8(GetParam().typed));
    EXPECT_EQ(editorText(), QString::fromUtf8(GetParam().editor));
    EXPECT_EQ(beeps.count(), GetParam().beeps);
    // True when as many beeps are expected as there are bytes typed, that is, when nothing was
    // accepted. strlen counts bytes, so this suits ASCII text; the cases with "ä" expect no beep
    // and do not come here.
    if (GetParam().beeps == static_cast<int>(strlen(GetParam().typed))) {
        EXPECT_EQ(query->state(), dsBrowse) << "nothing accepted, nothing edited";
    }
}

// The name of a case becomes part of the test's name, so it has to be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GridRefusals,
    ::testing::Values(RefusedCase{"LetterInInteger", "INTEGER", "a", "1", 1},
                      RefusedCase{"SignsAndDigitsInInteger", "INTEGER", "-12+", "-12+", 0},
                      RefusedCase{"SeparatorInInteger", "INTEGER", "1.5", "15", 1},
                      RefusedCase{"ExponentInFloat", "DOUBLE", "1.5e3", "1.5e3", 0},
                      RefusedCase{"CommaInFloat", "DOUBLE", "1,5", "15", 1},
                      RefusedCase{"SpaceInFloat", "DOUBLE", "1 5", "15", 1},
                      RefusedCase{"AnythingInText", "VARCHAR(10)", "ä b", "ä b", 0},
                      // SQLite holds a VARCHAR(5) to no length: nor does the editor.
                      RefusedCase{"TextHasNoLimitTheDatabaseLacks", "VARCHAR(5)", "abcdefgh", "abcdefgh", 0},
                      RefusedCase{"AnythingInSqliteText", "TEXT", "ä b", "ä b", 0}),
    [](const auto &info) { return std::string(info.param.name); });

// Shown text is not always the stored value: a double shows fifteen
// digits, a time shows milliseconds of a finer fraction. A cell whose text
// the user changed and changed back writes nothing, so posting the row
// leaves every stored value as it was.
TEST_F(GridEditor, TextChangedAndChangedBackWritesNothing)
{
    // SQLite keeps 2.5 in an INTEGER column; the driver shows it as 2.
    open(QStringLiteral("id INTEGER PRIMARY KEY, d DOUBLE, e DOUBLE, t TIME, ts TIMESTAMP, i INTEGER"),
         {QStringLiteral("INSERT INTO test1 VALUES (1, 0.30000000000000004, 1234567.8901234567, '12:00:00.123456', "
                         "'2024-10-27 02:30:00.123456', 2.5)"),
          QStringLiteral("INSERT INTO test1 VALUES (2, 0, 0, NULL, NULL, 0)")});
    // One string for all five columns, to compare before and after. Joining gives null if one part
    // is null, so row 1 has a value in each column.
    const QString before =
        stored(QStringLiteral("SELECT quote(d) || quote(e) || t || ts || quote(i) FROM test1 WHERE id = 1"));
    // The cursor starts on id, so the step to the right comes first and the loop visits columns 1
    // to 5.
    for (int column = 0; column < 5; ++column) {
        SCOPED_TRACE(column);
        key(Qt::Key_Right);
        key(Qt::Key_F2);
        // F2 put the caret at the end, so the added 1 is what Backspace removes, and the text is
        // again what the cell showed.
        type(QStringLiteral("1"));
        key(Qt::Key_Backspace);
        key(Qt::Key_Return);
        EXPECT_EQ(query->state(), dsEdit);
        // The typing started an edit, but Enter found the text unchanged and wrote nothing.
        // Writing it would lose digits: 0.30000000000000004 shown with fifteen digits is 0.3.
        EXPECT_FALSE(query->modified());
    }
    // Row 2 exists so that this move has somewhere to go; it ends the edit of row 1.
    key(Qt::Key_Down);
    // Compared inside SQLite as numbers, so rounding on the way to text cannot hide a lost digit.
    EXPECT_EQ(stored(QStringLiteral("SELECT d = 0.30000000000000004 AND e = 1234567.8901234567 FROM test1 "
                                    "WHERE id = 1")),
              QStringLiteral("1"));
    EXPECT_EQ(stored(QStringLiteral("SELECT quote(d) || quote(e) || t || ts || quote(i) FROM test1 WHERE id = 1")),
              before);
}

// Text the driver could not hand over as stored, bytes that are not UTF-8
// or text past a NUL, is never written back from what the cell shows.
TEST_F(GridEditor, TextReadOtherThanStoredIsNotWrittenBackAsShown)
{
    open(QStringLiteral("id INTEGER PRIMARY KEY, v VARCHAR(20), w TEXT"),
         {QStringLiteral("INSERT INTO test1 VALUES (1, CAST(X'61FF62' AS TEXT), 'a' || char(0) || 'b')"),
          QStringLiteral("INSERT INTO test1 VALUES (2, 'x', 'y')")});
    ModalAnswerer answerer;
    const QString before = stored(QStringLiteral("SELECT hex(v) || ' ' || hex(w) FROM test1 WHERE id = 1"));
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    type(QStringLiteral("1"));
    key(Qt::Key_Backspace);
    key(Qt::Key_Down);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(u'|').toStdString();
    EXPECT_EQ(query->state(), dsBrowse);
    key(Qt::Key_Up);
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    type(QStringLiteral("1"));
    key(Qt::Key_Backspace);
    key(Qt::Key_Down);
    // The driver cuts the text at the NUL, and nothing tells the cell so:
    // written back, the cut text is refused by the row writer, which finds
    // the NUL in the row; Esc then drops the change.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(stored(QStringLiteral("SELECT hex(v) || ' ' || hex(w) FROM test1 WHERE id = 1")), before);
    EXPECT_EQ(before, QStringLiteral("61FF62 610062"));
}

// MariaDB's driver reads a zero date as NULL: the empty text left in its
// cell is no NULL the user typed, and the row's other change is written
// without it.
TEST_F(GridEditor, MariaDbZeroDateLeftAsShownIsNotWrittenAsNull)
{
    if (!open(QStringLiteral("id INT PRIMARY KEY, d DATE, name VARCHAR(20)"),
              {QStringLiteral("SET SESSION sql_mode = ''"),
               QStringLiteral("INSERT INTO test1 VALUES (1, '0000-00-00', 'a'), (2, NULL, 'b')")},
              true)) {
        return;
    }
    ModalAnswerer answerer;
    for (int row = 0; row < 2; ++row) {
        key(Qt::Key_Home);
        key(Qt::Key_Right);
        key(Qt::Key_F2);
        type(QStringLiteral("1"));
        key(Qt::Key_Backspace);
        key(Qt::Key_Tab);
        type(QStringLiteral("typed"));
        key(Qt::Key_Down);
    }
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(u'|').toStdString();
    EXPECT_EQ(stored(QStringLiteral("SELECT GROUP_CONCAT(id, '=', COALESCE(d, 'null'), ':', name ORDER BY id) "
                                    "FROM test1"))
                  .toStdString(),
              "1=0000-00-00:typed,2=null:typed");
}

TEST_F(GridEditor, LongTextColumnIsShownButNothingCanBeTypedIntoIt)
{
    // This needs MariaDB, whose TEXT column becomes a memo field. The same type in SQLite takes
    // typed text, as the AnythingInSqliteText case shows.
    if (!open(QStringLiteral("n TEXT"), {QStringLiteral("INSERT INTO test1 VALUES ('long')")}, true)) {
        return;
    }
    ASSERT_EQ(grid->columnField(0)->dataType(), ftMemo);
    EXPECT_EQ(field("n"), QStringLiteral("(MEMO)"));
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    // The key still opens the editor, but the character is not put in.
    type(QStringLiteral("x"));
    EXPECT_TRUE(grid->editorVisible());
    EXPECT_EQ(editorText(), QStringLiteral("(MEMO)"));
    EXPECT_EQ(beeps.count(), 0) << "refused silently: the record cannot be modified from here";
    EXPECT_EQ(query->state(), dsBrowse);
}

TEST_F(GridEditor, RejectedNumberFollowedByTabKeepsCellEditorAndText)
{
    ModalAnswerer answerer;
    rows(2);
    key(Qt::Key_End);
    // Each digit is acceptable by itself, so nothing is refused while typing. The range is checked
    // when the text is written to the field.
    type(QStringLiteral("99999999999"));
    // Tab has to write the text before it can leave the cell; as that fails, the column, the row
    // and the editor stay as they are.
    key(Qt::Key_Tab);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].caption, app.title());
    EXPECT_EQ(answerer.seen()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("99999999999 is not a valid value for field 'qty'. The allowed "
                                                      "range is -2147483648 to 2147483647."));
    EXPECT_EQ(grid->selectedIndex(), 2);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_TRUE(grid->editorVisible());
    EXPECT_EQ(editorText(), QStringLiteral("99999999999"));
    EXPECT_TRUE(grid->editPending());
    // Enter fails the same way and keeps the editor open.
    key(Qt::Key_Return);
    // The answerer's list grows over the test, so the second failure makes two entries.
    EXPECT_EQ(answerer.seen().size(), 2u);
    EXPECT_TRUE(grid->editorVisible());
    // Corrected, the move goes through.
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("42"));
    key(Qt::Key_Down);
    EXPECT_EQ(stored(QStringLiteral("SELECT qty FROM test1 WHERE id = 1")), QStringLiteral("42"));
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
}

TEST_F(GridEditor, PastedTextIsNotFilteredButJudgedByTheFieldWhenWritten)
{
    ModalAnswerer answerer;
    rows(2);
    // An x typed into this column would beep; pasted, it goes in and is judged only when written.
    QApplication::clipboard()->setText(QStringLiteral("2x"));
    key(Qt::Key_End);
    key(Qt::Key_F2);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    // F2 left the caret behind the stored "1", so the pasted "2x" gives "12x".
    EXPECT_EQ(editorText(), QStringLiteral("12x"));
    EXPECT_EQ(query->state(), dsEdit);
    // Moving down writes the text first, and that fails, so the row does not change.
    key(Qt::Key_Down);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("'12x' is not a valid integer value for field 'qty'"));
    EXPECT_EQ(field("name"), QStringLiteral("r1")) << "the move did not happen";
    EXPECT_EQ(editorText(), QStringLiteral("12x"));
}

TEST_F(GridEditor, FailedPostKeepsTheNewRecordWithItsValues)
{
    ModalAnswerer answerer;
    // The required name column is what makes the first post fail.
    open(QStringLiteral("id INTEGER PRIMARY KEY, name VARCHAR(20) NOT NULL, qty INTEGER"),
         {QStringLiteral("INSERT INTO test1 VALUES (1, 'r1', 1)")});
    // The new row is inserted above r1 and has index 0. End then jumps to qty, so name is left
    // unset.
    key(Qt::Key_Insert);
    key(Qt::Key_End);
    type(QStringLiteral("5"));
    // The 5 reaches the field, then the post is refused. Staying in dsInsert keeps the record and
    // its values for correcting.
    key(Qt::Key_Down);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("NOT NULL"))) << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(query->state(), dsInsert);
    EXPECT_EQ(field("qty"), QStringLiteral("5"));
    EXPECT_EQ(grid->currentRow(), 0);
    // One column back from qty, to the missing name.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    type(QStringLiteral("fixed"));
    key(Qt::Key_Down);
    EXPECT_EQ(answerer.seen().size(), 1u);
    // SQLite gives the new record its id, so it is found as the row that is not 1.
    EXPECT_EQ(stored(QStringLiteral("SELECT name || qty FROM test1 WHERE id <> 1")), QStringLiteral("fixed5"));
}

TEST_F(GridEditor, CompositionOpensTheEditorAndCommitsAsTyped)
{
    rows(2);
    key(Qt::Key_Right);
    // Sent to the grid, because the editor is still closed; the composition has to open it without
    // losing its first text.
    compose(grid, QStringLiteral("ㄓㄨㄥ"));
    ASSERT_TRUE(grid->editorVisible());
    EXPECT_EQ(query->state(), dsBrowse) << "a composition alone changes nothing";
    // The editor has the composition now, so the commit goes there. It replaces "r1" just as a
    // typed text would.
    compose(grid->inplaceEditor(), QString(), QStringLiteral("中文"));
    EXPECT_EQ(editorText(), QStringLiteral("中文"));
    // Moving down posts row 1 and makes row 2 current, where the next step to the right reaches
    // qty with the value 2.
    key(Qt::Key_Down);
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), QStringLiteral("中文"));
    // Into a number column the committed text is refused like typing.
    key(Qt::Key_Right);
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    compose(grid, QStringLiteral("ㄓ"));
    compose(grid->inplaceEditor(), QString(), QStringLiteral("中"));
    // One refused character gives one beep, and the editor shows the stored 2 again once the
    // composition is over.
    EXPECT_EQ(beeps.count(), 1);
    EXPECT_EQ(editorText(), QStringLiteral("2"));
    EXPECT_EQ(query->state(), dsBrowse);
}

TEST_F(GridEditor, ClickingTheOpenEditorRightAfterOpeningSelectsTheWord)
{
    open(QString::fromLatin1(kColumns), {QStringLiteral("INSERT INTO test1 VALUES (1, 'alpha beta', 1)")});
    key(Qt::Key_Right);
    // Column 1, row 0: the cell is already the current one when it is clicked, and the editor
    // opens.
    clickCell(1, 0);
    ASSERT_TRUE(grid->editorVisible());
    auto *editor = grid->inplaceEditor();
    // A point inside "beta", measured in the editor's own font so that the test does not depend on
    // which font is used.
    const int x = QFontMetrics(editor->font()).horizontalAdvance(QStringLiteral("alpha be")) + 2;
    // It follows directly on the click that opened the editor, and together they must act as a
    // double click: the word is selected, where a single click would just place the caret.
    QTest::mouseClick(editor, Qt::LeftButton, Qt::NoModifier, QPoint(x, editor->height() / 2));
    EXPECT_EQ(editor->selectedText(), QStringLiteral("beta"));
}

// ------------------------------------------------------------- MariaDB

TEST_F(GridEditor, MariaDbAutoIncrementKeyIsSkippedAndFilledByTheDatabase)
{
    if (!open(QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL, price DECIMAL(10,2)"),
              {QStringLiteral("INSERT INTO test1 (name, price) VALUES ('r1', 1.5), ('r2', 2)")}, true)) {
        return;
    }
    ModalAnswerer answerer;
    ASSERT_TRUE(grid->columnField(0)->readOnly());
    QSignalSpy beeps(grid, &TDBGrid::beeped);
    type(QStringLiteral("7"));
    EXPECT_EQ(beeps.count(), 0);
    EXPECT_EQ(query->state(), dsBrowse) << "a read-only key takes nothing, silently";
    // One Escape is enough, since there is an open editor but no edit to cancel.
    key(Qt::Key_Escape);
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    key(Qt::Key_Tab, Qt::ShiftModifier); // over the key column back to the row above
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(grid->selectedIndex(), 2);
    QSignalSpy commaBeeps(grid, &TDBGrid::beeped);
    // The 3 replaces the stored price, the comma beeps and is left out, and 2 and 5 follow, which
    // gives "325".
    type(QStringLiteral("3,25"));
    EXPECT_EQ(commaBeeps.count(), 1);
    EXPECT_EQ(editorText(), QStringLiteral("325"));
    // Selects "325" so that the valid price replaces it.
    key(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("3.25"));
    key(Qt::Key_Return); // Ctrl+End inside the open editor only moves the caret
    // Leaving the first row posts its price. The column stays the same, so moving down past the
    // last record starts a new one in the price column, and Left reaches its name.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    key(Qt::Key_Left);
    type(QStringLiteral("new"));
    key(Qt::Key_Tab);
    type(QStringLiteral("12.5"));
    // Moving up leaves the new record and posts it; the database supplies its id.
    key(Qt::Key_Up);
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
    // All rows in one string. DECIMAL(10,2) stores two places, so 2 reads as 2.00 and 12.5 as
    // 12.50.
    EXPECT_EQ(stored(QStringLiteral("SELECT GROUP_CONCAT(CONCAT(id, '|', name, '|', price) ORDER BY id) FROM test1")),
              QStringLiteral("1|r1|3.25,2|r2|2.00,3|new|12.50"));
}

TEST_F(GridEditor, MariaDbRefusedChangeKeepsTheRowInEditWithTheTypedValue)
{
    // The UNIQUE name lets the server refuse a value that the grid itself has no reason to reject.
    if (!open(QStringLiteral("id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(20) NOT NULL UNIQUE"),
              {QStringLiteral("INSERT INTO test1 (name) VALUES ('r1'), ('r2'), ('r3')")}, true)) {
        return;
    }
    ModalAnswerer answerer;
    key(Qt::Key_Down);
    key(Qt::Key_Right);
    type(QStringLiteral("r1"));
    // The text reaches the field and the post fails on the name of row 1. The current record is
    // still id 2, with the typed value in its field.
    key(Qt::Key_Down);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_TRUE(answerer.seen()[0].text.contains(QStringLiteral("Duplicate entry"))) << answerer.seen()[0].text.toStdString();
    EXPECT_EQ(query->state(), dsEdit);
    EXPECT_EQ(field("name"), QStringLiteral("r1"));
    EXPECT_EQ(field("id"), QStringLiteral("2"));
    EXPECT_EQ(stored(QStringLiteral("SELECT GROUP_CONCAT(name ORDER BY id) FROM test1")), QStringLiteral("r1,r2,r3"));
    // Cancels the edit and brings the stored "r2" back.
    key(Qt::Key_Escape);
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("r2"));
}

// What the user types into a text cell is written, the same text and the
// empty one included, on every database: a correction back to the stored
// text after the database refused a value replaces the refused value, text
// retyped over itself is the user's to write (here over another user's
// change, which the post then reports), and a new row whose text was typed
// and erased is posted with the empty text.
class GridTypedText : public GridEditor, public ::testing::WithParamInterface<tbtest::Engine> {};

TEST_P(GridTypedText, IsWrittenAfterARefusalRetypedAndEmptied)
{
    const tbtest::Engine engine = GetParam();
    const QString idType = engine == tbtest::Engine::SQLite    ? QStringLiteral("INTEGER PRIMARY KEY")
                        : engine == tbtest::Engine::MariaDB ? QStringLiteral("INT AUTO_INCREMENT PRIMARY KEY")
                                                            : QStringLiteral("SERIAL PRIMARY KEY");
    if (!open(QStringLiteral("id %1, name VARCHAR(20) CHECK (name <> 'oops')").arg(idType),
              {QStringLiteral("INSERT INTO test1 (name) VALUES ('alpha')"),
               QStringLiteral("INSERT INTO test1 (name) VALUES ('omega')")},
              engine)) {
        return;
    }
    const auto table = [this] {
        return stored(QStringLiteral("SELECT COUNT(*) FROM test1")) + QLatin1Char(':')
               + stored(QStringLiteral("SELECT COALESCE(name, '<null>') FROM test1 WHERE id = 1"));
    };
    ModalAnswerer answerer;
    key(Qt::Key_Right);
    type(QStringLiteral("oops"));
    key(Qt::Key_Down);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(editorText(), QStringLiteral("oops"));
    EXPECT_EQ(table(), QStringLiteral("2:alpha"));
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Backspace);
    }
    type(QStringLiteral("alpha"));
    key(Qt::Key_Down);
    EXPECT_EQ(answerer.seen().size(), 1u) << "the correction is posted: " << answerer.texts().join(u'|').toStdString();
    EXPECT_EQ(query->state(), dsBrowse);
    EXPECT_EQ(field("name"), QStringLiteral("omega"));
    EXPECT_EQ(table(), QStringLiteral("2:alpha"));
    key(Qt::Key_Up);

    // Retyped over itself while another user changed it: written, so the
    // post finds the other user's change instead of keeping it unseen.
    odbctest::exec(*other, QStringLiteral("UPDATE test1 SET name = 'beta' WHERE id = 1"));
    type(QStringLiteral("alpha"));
    key(Qt::Key_Down);
    ASSERT_EQ(answerer.seen().size(), 2u);
    EXPECT_TRUE(answerer.seen()[1].text.contains(QStringLiteral("changed or deleted by another user")))
        << answerer.seen()[1].text.toStdString();
    EXPECT_EQ(query->state(), dsEdit);
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    query->refresh();

    // A new row typed into and erased: the empty text, by a move and by Post.
    for (const int posted : {1, 2}) {
        SCOPED_TRACE(posted);
        key(Qt::Key_Insert);
        type(QStringLiteral("z"));
        key(Qt::Key_Backspace);
        if (posted == 2) {
            QTest::mouseClick(Form1->DBNavigator1->button(nbPost), Qt::LeftButton);
        } else {
            key(Qt::Key_Down);
            // The row posted first may now be the last: Down appended one.
            key(Qt::Key_Escape);
        }
        EXPECT_EQ(query->state(), dsBrowse);
        EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM test1 WHERE name = ''")), QString::number(posted));
    }
    EXPECT_EQ(answerer.seen().size(), 2u) << answerer.texts().join(u'|').toStdString();
    EXPECT_EQ(table(), QStringLiteral("4:beta"));
}

INSTANTIATE_TEST_SUITE_P(Databases, GridTypedText,
                         ::testing::Values(tbtest::Engine::SQLite, tbtest::Engine::MariaDB,
                                           tbtest::Engine::PostgreSQL),
                         [](const auto &info) {
                             return std::string(info.param == tbtest::Engine::SQLite    ? "SQLite"
                                                : info.param == tbtest::Engine::MariaDB ? "MariaDB"
                                                                                        : "PostgreSQL");
                         });

// A text column's limit counts characters as the database does: each
// character outside the Basic Multilingual Plane is one, though the editor
// holds it as two UTF-16 units. Nothing is cut from a stored value, no
// character is split, typing stops at the limit and a paste is cut to fit.
// Text of any length the column takes is edited and pasted whole; what the
// editor cannot hold is refused with a message, and nothing changes.
TEST_F(GridEditor, LongTextIsEditedAndPastedWholeOrRefusedPlainly)
{
    constexpr int kHeld = TDBGridInplaceEdit::kCapacity;
    // n copies of a letter, made by SQLite itself.
    const auto letters = [](int n, char letter) {
        return QStringLiteral("substr(replace(hex(zeroblob(%1)), '0', '%2'), 1, %1)").arg(n).arg(QLatin1Char(letter));
    };
    ASSERT_TRUE(open(QStringLiteral("id INTEGER PRIMARY KEY, t TEXT"),
                     {QStringLiteral("INSERT INTO test1 VALUES (1, %1)").arg(letters(40000, 'a')),
                      QStringLiteral("INSERT INTO test1 VALUES (2, 'short')"),
                      QStringLiteral("INSERT INTO test1 VALUES (3, 'short')"),
                      QStringLiteral("INSERT INTO test1 VALUES (4, %1 || 'z')").arg(letters(kHeld + 10, 'c'))}));
    ModalAnswerer answerer;
    const auto storedText = [this](int id) {
        return stored(QStringLiteral("SELECT length(t) || ':' || substr(t, -2) FROM test1 WHERE id = %1").arg(id));
    };
    key(Qt::Key_Right);

    // Typed at the end of 40 000 characters.
    key(Qt::Key_F2);
    key(Qt::Key_End);
    type(QStringLiteral("X"));
    key(Qt::Key_Down);
    EXPECT_EQ(storedText(1), QStringLiteral("40001:aX"));

    // Pasted whole, up to what the editor holds.
    QApplication::clipboard()->setText(QString(kHeld - 1, QLatin1Char('b')) + QLatin1Char('Y'));
    key(Qt::Key_Return);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    key(Qt::Key_Down);
    EXPECT_EQ(storedText(2), QStringLiteral("%1:bY").arg(kHeld));
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();

    // Beyond it: said, and the text stays as it was.
    QApplication::clipboard()->setText(QString(kHeld + 1, QLatin1Char('b')));
    key(Qt::Key_F2);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    ASSERT_EQ(answerer.seen().size(), 1u);
    EXPECT_EQ(answerer.seen()[0].text, QStringLiteral("The text is too long for the cell editor, which holds at most "
                                                      "%1 characters: nothing was changed.").arg(kHeld));
    EXPECT_EQ(editorText(), QStringLiteral("short"));
    key(Qt::Key_Down);
    EXPECT_EQ(storedText(3), QStringLiteral("5:rt"));

    // A stored value longer than the editor holds: its beginning is shown,
    // every change is refused, a copy of the whole selection copies it all.
    key(Qt::Key_Return);
    EXPECT_EQ(editorText().size(), kHeld);
    EXPECT_TRUE(grid->inplaceEditor()->holdsPart());
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().size(), kHeld + 11);
    key(Qt::Key_X, Qt::ControlModifier);
    type(QStringLiteral("X"));
    key(Qt::Key_End);
    key(Qt::Key_Backspace);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    compose(grid->inplaceEditor(), {}, QStringLiteral("y"));
    ASSERT_EQ(answerer.seen().size(), 6u) << answerer.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(QApplication::clipboard()->text().size(), kHeld + 11) << "a cut copies nothing";
    EXPECT_EQ(query->state(), dsBrowse) << "the row was not put in edit";
    EXPECT_EQ(answerer.seen()[1].text,
              QStringLiteral("The value has %1 characters, more than the cell editor holds (%2): it cannot be changed "
                             "here, and nothing was changed.").arg(kHeld + 11).arg(kHeld));
    EXPECT_EQ(editorText().size(), kHeld);
    EXPECT_FALSE(grid->editPending());
    key(Qt::Key_Up);
    EXPECT_EQ(storedText(4), QStringLiteral("%1:cz").arg(kHeld + 11));
    EXPECT_EQ(answerer.seen().size(), 6u);
}

// A MariaDB column sized beyond 32 767 characters takes text up to its size.
TEST_F(GridEditor, MariaDbTextSizedBeyond32767IsEditedToItsSize)
{
    if (!open(QStringLiteral("id INT PRIMARY KEY, t VARCHAR(40000) CHARACTER SET latin1"),
              {QStringLiteral("INSERT INTO test1 VALUES (1, REPEAT('a', 39998))")}, true)) {
        return;
    }
    ModalAnswerer answerer;
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    type(QStringLiteral("XYZ"));
    EXPECT_EQ(editorText().size(), 40000) << "typing stops at the column's size";
    key(Qt::Key_Return);
    ASSERT_NO_THROW(query->post());
    EXPECT_EQ(stored(QStringLiteral("SELECT CONCAT(LENGTH(t), ':', RIGHT(t, 3)) FROM test1")),
              QStringLiteral("40000:aXY"));
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
}

// A text column's limit counts characters as the database does: each
// character outside the Basic Multilingual Plane is one, though the editor
// holds it as two UTF-16 units. Nothing is cut from a stored value, no
// character is split, typing stops at the limit and a paste is cut to fit.
class GridCharLimit : public GridEditor, public ::testing::WithParamInterface<bool> {
protected:
    // One key that carries a whole character, as a keyboard or input
    // method delivers a character beyond the BMP.
    void typeChar(const QString &ch)
    {
        // Such a character is two UTF-16 units, and the event's text carries both at once, so the
        // editor never sees half of it.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, ch);
        QApplication::sendEvent(target(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, ch);
        // The target is asked for again, because the press may have opened the editor and moved
        // the focus.
        QApplication::sendEvent(target(), &release);
    }
    // The stored name, read as UTF-8 bytes so no driver's text conversion
    // stands between the database and the comparison.
    QString storedName(int id) const
    {
        // Hex digits are plain ASCII, so the Latin-1 step loses nothing: "61" becomes the byte for
        // "a".
        return QString::fromUtf8(QByteArray::fromHex(
            stored(QStringLiteral("SELECT hex(name) FROM test1 WHERE id = %1").arg(id)).toLatin1()));
    }
};

TEST_P(GridCharLimit, CountsCodePointsNotUtf16Units)
{
    // Four characters but eight UTF-16 units: exactly full for VARCHAR(4), and twice too long if
    // units were counted.
    const QString four = QStringLiteral("😀😁😂🤣");
    // The SQLite driver garbles such characters in statement text; its own
    // char() builds them from code points.
    const QString fourSql = GetParam() ? QStringLiteral("'%1'").arg(four)
                                       : QStringLiteral("char(128512, 128513, 128514, 129315)");
    // Rows 1 to 3 are edited in turn, and row 4 gives the last move down a record to go to.
    if (!open(QStringLiteral("id INTEGER PRIMARY KEY, name VARCHAR(4)"),
              {QStringLiteral("INSERT INTO test1 VALUES (1, %1)").arg(fourSql),
               QStringLiteral("INSERT INTO test1 VALUES (2, 'abc')"),
               QStringLiteral("INSERT INTO test1 VALUES (3, 'a')"),
               QStringLiteral("INSERT INTO test1 VALUES (4, 'x')")},
              GetParam())) {
        return;
    }
    ModalAnswerer answerer;
    ASSERT_EQ(query->fieldByName(QStringLiteral("name"))->size(), 4);
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    EXPECT_EQ(editorText(), four) << "the stored value shown whole";
    // Takes away a whole character, both of its units.
    key(Qt::Key_Backspace);
    EXPECT_EQ(editorText(), QStringLiteral("😀😁😂"));
    key(Qt::Key_Down);
    EXPECT_EQ(storedName(1), QStringLiteral("😀😁😂"));

    key(Qt::Key_F2);
    // "abc" has three characters, so this one brings it to the limit of four, though the editor
    // then holds five units.
    typeChar(QStringLiteral("😀"));
    EXPECT_EQ(editorText(), QStringLiteral("abc😀")) << "the fourth character fits";
    typeChar(QStringLiteral("d"));
    typeChar(QStringLiteral("😁"));
    EXPECT_EQ(editorText(), QStringLiteral("abc😀")) << "a fifth does not";
    key(Qt::Key_Down);
    EXPECT_EQ(storedName(2), QStringLiteral("abc😀"));

    // Four characters are pasted behind "a", which would make five. The last is cut, leaving four
    // characters in six units.
    QApplication::clipboard()->setText(QStringLiteral("😀b😀c"));
    key(Qt::Key_F2);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(editorText(), QStringLiteral("a😀b😀")) << "a paste is cut between characters";
    // With the caret at the front, text pushed past the limit at the end would be lost, so the key
    // has to be refused.
    key(Qt::Key_Home);
    typeChar(QStringLiteral("😂"));
    EXPECT_EQ(editorText(), QStringLiteral("a😀b😀")) << "full: nothing goes in at the front either";
    key(Qt::Key_Down);
    EXPECT_EQ(storedName(3), QStringLiteral("a😀b😀"));
    // Refusals at the limit happen in the editor, so no post failed and no error box appeared.
    EXPECT_TRUE(answerer.seen().empty()) << answerer.texts().join(QLatin1Char('|')).toStdString();
}

// SQLite holds text columns to no length, and the editor sets none there.
INSTANTIATE_TEST_SUITE_P(Drivers, GridCharLimit, ::testing::Values(true),
                         [](const auto &info) { return std::string(info.param ? "MariaDB" : "SQLite"); });

} // namespace

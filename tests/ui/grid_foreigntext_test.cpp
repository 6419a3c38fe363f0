#include "gridtest.h"

#include <QLineEdit>

// A value's bidirectional controls are drawn as marks, so that a cell shows
// what the value holds: "abc", U+202E, "gnp.exe" must not read
// "abcexe.png". Only the drawing changes: the editor gets the value as it is.
TEST_F(GridTest, BidiControlsInAValueAreDrawnAsMarksAndEditedAsTheyAre)
{
    // SQLite's char() gives the control itself.
    open(QStringLiteral("id INTEGER PRIMARY KEY, name VARCHAR(40)"),
         {QStringLiteral("INSERT INTO test1 VALUES (1, 'abc' || char(8238) || 'gnp.exe')"),
          QStringLiteral("INSERT INTO test1 VALUES (2, 'abc<U+202E>gnp.exe')"),
          QStringLiteral("INSERT INTO test1 VALUES (3, 'abcexe.png')"),
          QStringLiteral("INSERT INTO test1 VALUES (4, char(8294) || 'x' || char(8297) || char(8207))")});
    const QImage img = image();
    const auto cell = [&](int row) {
        const QRect r = grid->cellRect(1, row);
        return img.copy(r.adjusted(1, 1, -1, -1));
    };
    EXPECT_EQ(cell(0), cell(1)) << "the override is drawn as <U+202E>";
    EXPECT_NE(cell(0), cell(2)) << "the override turned the text around";

    clickCell(1, 0);
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    clickCell(1, 0);
    ASSERT_TRUE(grid->editorVisible());
    const QString value = QStringLiteral("abc\u202Egnp.exe");
    EXPECT_EQ(editorText(), value);
    EXPECT_EQ(field("name"), value);
    // Moving off the untouched cell writes nothing.
    key(Qt::Key_Down);
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 1")), value);
    EXPECT_EQ(stored(QStringLiteral("SELECT name FROM test1 WHERE id = 4")), QStringLiteral("\u2066x\u2069\u200F"));
}

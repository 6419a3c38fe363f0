/*
 * Checks the grid's layout arithmetic and its keyboard decisions on plain values, with no widget
 * shown and no database opened. The geometry cases start from one shared layout and then narrow
 * the client area or scroll the columns where a case needs it. The editor cases ask static
 * functions what a typed character or a pressed key should lead to, so they cover the decision and
 * not its execution, which the grid's own tests drive.
 */
#include "fields.h"
#include "grid/editorrules.h"
#include "grid/gridgeometry.h"

#include <gtest/gtest.h>

namespace {

// Indicator 11, title 17, rows 17, lines 1; three columns of 50, 60, 70 in
// a 200 x 245 client area.
TGridGeometry layout()
{
    // Indicator, title and row sizes are not set here, so the pixels expected below rest on the
    // defaults of TGridGeometry.
    TGridGeometry g;
    g.setColumnWidths({50, 60, 70});
    g.setClientSize(QSize(200, 245));
    return g;
}

TEST(GridGeometry, BorderZoneReachesThreeLeftAndFourRightOfTheLine)
{
    const TGridGeometry g = layout();
    const int line = 12 + 50; // the line right of the first data column
    // The first column covers x 12 to 61 and its line is at 62, so the zone runs from 59 to 66; 58
    // and 67 lie just outside.
    EXPECT_EQ(g.borderAt(QPoint(line - 4, 5)), -1);
    EXPECT_EQ(g.borderAt(QPoint(line - 3, 5)), 0);
    EXPECT_EQ(g.borderAt(QPoint(line + 4, 5)), 0);
    EXPECT_EQ(g.borderAt(QPoint(line + 5, 5)), -1);
    EXPECT_EQ(g.borderAt(QPoint(line, 17)), -1) << "only in the title row";
}

TEST(GridGeometry, HitsCellsAndNothingBeyondTheRowsShown)
{
    const TGridGeometry g = layout();
    struct Case {
        QPoint at;
        TGridGeometry::Area area;
        int column;
        int row;
    };
    // Row n starts at y = 18 + 18 * n. So 54 is the top of row 2, and 72 would be row 3, which the
    // count of 3 given to hitTest() rules out. The last x is 195, one past the third column's line
    // at 194.
    const Case cases[] = {
        {{5, 5}, TGridGeometry::Area::TitleIndicator, -1, -1},
        {{20, 5}, TGridGeometry::Area::Title, 0, -1},
        {{5, 20}, TGridGeometry::Area::Indicator, -1, 0},
        {{12 + 50, 20}, TGridGeometry::Area::Data, 0, 0}, // the line belongs to the cell before it
        {{12 + 51, 18 + 18 * 2}, TGridGeometry::Area::Data, 1, 2},
        {{12 + 51, 18 + 18 * 3}, TGridGeometry::Area::None, -1, -1}, // only three rows
        {{12 + 50 + 61 + 71 + 1, 20}, TGridGeometry::Area::None, -1, -1},
    };
    for (const Case &c : cases) {
        const TGridGeometry::Hit hit = g.hitTest(c.at, 3);
        EXPECT_EQ(hit.area, c.area) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(hit.column, c.column) << c.at.x() << "," << c.at.y();
        EXPECT_EQ(hit.row, c.row) << c.at.x() << "," << c.at.y();
    }
}

TEST(GridGeometry, FindsTheRowAndColumnBandsUnderACoordinate)
{
    TGridGeometry g = layout();
    // The third column starts at 124, outside this width, and must still be found.
    g.setClientSize(QSize(120, 245));
    // Rows start at 18 and take 17 + 1 pixels each; the title row is -1.
    const int rows[][2] = {{0, -1}, {17, -1}, {18, 0}, {35, 0}, {36, 1}, {18 + 18 * 20, 20}};
    for (const auto &[y, row] : rows) {
        EXPECT_EQ(g.rowAt(y), row) << y;
    }
    // Columns start at 12 and take their width + 1 each, whatever the
    // client width; right of the last one is columnCount().
    const int columns[][2] = {{0, -1}, {11, -1}, {12, 0}, {62, 0}, {63, 1}, {12 + 51 + 61, 2}, {12 + 51 + 61 + 71, 3}};
    for (const auto &[x, column] : columns) {
        EXPECT_EQ(g.columnAt(x), column) << x;
    }
    g.setLeftColumn(1);
    EXPECT_EQ(g.columnAt(12), 1) << "counted from the left column";
    EXPECT_EQ(g.columnAt(12 + 61), 2);
}

TEST(GridGeometry, CountsOnlyRowsThatFitCompletelyAndAtLeastOne)
{
    TGridGeometry g = layout();
    EXPECT_EQ(g.fullRowCount(), 12); // (245 - 18) holds 12 rows of 17 + 1
    // 69 pixels less the title's 18 leave 51. Two rows with their lines take 36, and the remaining
    // 15 are too few for a third.
    g.setClientSize(QSize(200, 18 + 17 * 2 + 1 + 16));
    EXPECT_EQ(g.fullRowCount(), 2);
    g.setClientSize(QSize(200, 20));
    EXPECT_EQ(g.fullRowCount(), 1);
}

TEST(GridGeometry, ScrollsJustFarEnoughToShowAColumn)
{
    TGridGeometry g = layout();
    EXPECT_TRUE(g.allColumnsFit());
    // The last column ends at 193, which fits in 200 but not in 180. With column 1 leftmost,
    // column 2 covers 73 to 142, so a scroll by one column is enough.
    g.setClientSize(QSize(180, 245));
    EXPECT_FALSE(g.allColumnsFit());
    EXPECT_EQ(g.lastFullyVisibleColumn(), 1);
    EXPECT_EQ(g.leftColumnShowing(2), 1);
    EXPECT_EQ(g.maxLeftColumn(), 1);
    g.setLeftColumn(1);
    EXPECT_EQ(g.columnLeft(1), 12);
    EXPECT_EQ(g.columnLeft(0), 12 - 51);
    EXPECT_EQ(g.leftColumnShowing(0), 0);
}

TEST(EditorRules, TypedCharacterStepsInTheirOrder)
{
    TIntegerField integer(nullptr);
    TStringField text(nullptr);
    using Step = TEditorRules::CharStep;
    // Enter is recognised before the field is asked, since an integer field would refuse the
    // character.
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('\r'), &integer, true), Step::Enter);
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('a'), &integer, true), Step::Beep);
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('7'), &integer, true), Step::NeedsModify);
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('a'), &text, false), Step::Beep) << "closed query";
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('a'), nullptr, true), Step::Beep) << "column without a field";
    EXPECT_EQ(TEditorRules::classify(QLatin1Char('\t'), &text, true), Step::Drop);
    EXPECT_EQ(TEditorRules::classify(QChar(27), &text, true), Step::Drop);
    // Backspace, Ctrl+V and Ctrl+X change the text, so they need a modifiable record even though
    // an integer field accepts no letters.
    for (char16_t c : {u'\b', u'\x16', u'\x18'}) {
        EXPECT_EQ(TEditorRules::classify(QChar(c), &integer, true), Step::NeedsModify) << int(c);
    }
    EXPECT_EQ(TEditorRules::classify(QChar(3), &text, true), Step::Pass) << "Ctrl+C copies";
}

TEST(EditorRules, NavigationKeysGoToTheGridAndEditingKeysStay)
{
    using Route = TEditorRules::KeyRoute;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    EXPECT_EQ(TEditorRules::route(Qt::Key_Down, Qt::ControlModifier), Route::Grid);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Tab, Qt::AltModifier), Route::Ignore);
    // The modifier alone decides what Insert means: a grid command, paste or copy.
    EXPECT_EQ(TEditorRules::route(Qt::Key_Insert, none), Route::Grid);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Insert, Qt::ShiftModifier), Route::Paste);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Insert, Qt::ControlModifier), Route::Copy);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Delete, Qt::ControlModifier), Route::Grid);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Delete, none), Route::EditorIfModifiable);
    EXPECT_EQ(TEditorRules::route(Qt::Key_Home, Qt::ControlModifier), Route::Editor);
    EXPECT_EQ(TEditorRules::route(Qt::Key_F2, none), Route::CaretToEnd);
    EXPECT_FALSE(TEditorRules::isTypeable(ftMemo));
    EXPECT_TRUE(TEditorRules::isTypeable(ftBCD));
}

} // namespace

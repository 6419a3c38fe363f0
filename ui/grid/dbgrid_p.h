#pragma once

// The grid's state, kept out of its public header.

#include "celledit.h"
#include "dbgrid.h"
#include "gridcolumndrag.h"
#include "griddatalink.h"

#include <functional>

class TDBGridInplaceEdit;
class TField;

// One data column of the grid.
struct TGridColumn {
    TField *field = nullptr;
    int width = 64;
    // Set by the user's resize: kept when the columns are laid out again.
    bool userWidth = false;
};

class TDBGridPrivate {
public:
    TDBGridPrivate(TDBGrid &grid, std::function<void(int)> scrollColumns)
        : link(std::make_unique<TGridDataLink>(grid)), drag(std::move(scrollColumns))
    {
    }

    std::unique_ptr<TGridDataLink> link;
    std::vector<TGridColumn> columns;
    TGridGeometry geometry;
    TDBGridOptions options = kDefaultDBGridOptions;
    QString imeName;
    QFont titleFont;
    bool parentFont = true;
    bool readOnly = false;
    int col = 0;

    TDBGridInplaceEdit *editor = nullptr;
    TCellEdit cell;

    TGridColumnDrag drag;
    int wheelDelta = 0;
    // While the grid sets its scroll bars to follow the dataset, their
    // changes are not the user's.
    bool syncingBars = false;
    // The vertical bar's value as the grid last set it.
    int barValue = 0;
    // The table row of the first row shown, for screen readers; kept from
    // the last record number known while a new row has none.
    mutable int firstTableRow = 0;
    TGridAnnouncedCell announced;
};

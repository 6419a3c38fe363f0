/*
 * Each notification from the data link is forwarded at once to the matching link method of the
 * grid, with its argument unchanged, so the grid alone decides what to do.
 */
#include "griddatalink.h"

#include "dbgrid.h"

void TGridDataLink::activeChanged() { grid_.linkActiveChanged(); }
void TGridDataLink::editingChanged() { grid_.linkEditingChanged(); }
void TGridDataLink::dataSetChanged() { grid_.linkDataSetChanged(); }
void TGridDataLink::dataSetScrolled(int distance) { grid_.linkDataSetScrolled(distance); }
void TGridDataLink::layoutChanged() { grid_.linkLayoutChanged(); }
void TGridDataLink::recordChanged(TField *field) { grid_.linkRecordChanged(field); }
void TGridDataLink::updateData() { grid_.linkUpdateData(); }

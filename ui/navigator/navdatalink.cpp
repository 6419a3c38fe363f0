/*
 * Passes data link notifications straight to the navigator, unchecked, so navigator_ must stay
 * valid.
 */
#include "navdatalink.h"

#include "dbnavigator.h"

void TNavDataLink::activeChanged() { navigator_->activeChanged(); }

void TNavDataLink::editingChanged() { navigator_->editingChanged(); }

void TNavDataLink::dataSetChanged() { navigator_->dataChanged(); }

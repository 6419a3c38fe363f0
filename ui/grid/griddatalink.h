#pragma once

#include "datasource.h"

class TDBGrid;

// The grid's connection to its data source: hands every notification to
// the grid.
class TGridDataLink : public TDataLink {
public:
    explicit TGridDataLink(TDBGrid &grid) : grid_(grid) {}

protected:
    void activeChanged() override;
    void editingChanged() override;
    void dataSetChanged() override;
    void dataSetScrolled(int distance) override;
    void layoutChanged() override;
    void recordChanged(TField *field) override;
    void updateData() override;

private:
    TDBGrid &grid_;
};

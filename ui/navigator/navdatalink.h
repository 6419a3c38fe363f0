#pragma once

#include "datasource.h"

class TDBNavigator;

// The navigator's link to its data source: each notification re-evaluates
// the group of buttons it can affect. A change of a field value within the
// current record affects none.
class TNavDataLink : public TDataLink {
public:
    explicit TNavDataLink(TDBNavigator *navigator) : navigator_(navigator) {}

protected:
    void activeChanged() override;
    void editingChanged() override;
    // Scrolls and layout changes arrive here too, through the base class.
    void dataSetChanged() override;

private:
    TDBNavigator *navigator_;
};

#pragma once

#include "component.h"
#include "dataset.h"

#include <vector>

class TDataLink;

// Links one dataset to the data-aware controls: mirrors the dataset's
// state, passes its notifications on to every bound control, and turns a
// control's request to edit into the dataset's edit.
class TDataSource : public TComponent {
public:
    explicit TDataSource(TComponent *owner);
    ~TDataSource() override;
    const char *className() const noexcept override { return "TDataSource"; }

    TDataSet *dataSet() const noexcept { return dataSet_; }
    // Detaches the current dataset first, also when it is the same one,
    // then attaches the new one; the controls see each state change.
    void setDataSet(TDataSet *dataSet);
    void setAutoEdit(bool value) { autoEdit_ = value; }
    void setEnabled(bool value);
    TDataSetState state() const noexcept { return state_; }

    // A control's request to edit: with AutoEdit on and the state browse,
    // the dataset's edit runs. Returns whether the state is now edit or insert.
    bool edit();

    // The largest row count a bound control asks for (at least 1).
    int requestedRowCount() const;

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;

    // Used by the dataset and by data links.
    void dataEvent(TDataEvent event, std::intptr_t info);
    void addLink(TDataLink *link);
    void removeLink(TDataLink *link);
    void linkRowCountChanged();

protected:
    void notification(TComponent *component) override;

private:
    void updateState();

    TDataSet *dataSet_ = nullptr;
    std::vector<TDataLink *> links_;
    TDataSetState state_ = dsInactive;
    bool autoEdit_ = true;
    bool enabled_ = true;
};

// A control's connection to a data source. Each data-aware control owns
// one and overrides the handlers it needs. A handler may throw; the
// control's own event guard reports it.
class TDataLink {
public:
    TDataLink() = default;
    virtual ~TDataLink();
    TDataLink(const TDataLink &) = delete;
    TDataLink &operator=(const TDataLink &) = delete;

    TDataSource *dataSource() const noexcept { return source_; }
    void setDataSource(TDataSource *source);
    TDataSet *dataSet() const { return source_ ? source_->dataSet() : nullptr; }
    // Active: the data source's state is not inactive.
    bool active() const noexcept { return active_; }
    // Editing: the data source's state is edit or insert.
    bool editing() const noexcept { return editing_; }
    int bufferCount() const noexcept { return bufferCount_; }
    void setBufferCount(int count);
    bool edit();

    // Rows of the record window this link shows, and the current one.
    int recordCount() const;
    int activeRecord() const;

protected:
    virtual void activeChanged() {}
    virtual void editingChanged() {}
    virtual void dataSetChanged() {}
    virtual void dataSetScrolled(int distance) { (void)distance; dataSetChanged(); }
    virtual void layoutChanged() { dataSetChanged(); }
    virtual void recordChanged(TField *field) { (void)field; }
    virtual void updateData() {}
    virtual void checkBrowseMode() {}

private:
    friend class TDataSource;
    void stateChanged();
    void dispatch(TDataEvent event, std::intptr_t info);

    TDataSource *source_ = nullptr;
    int bufferCount_ = 1;
    bool active_ = false;
    bool editing_ = false;
};

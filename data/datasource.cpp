/*
 * Mirrors a dataset's state in the data source and fans its events out to the bound links.
 * Attaching, enabling and the dataset's StateChange event all end in updateState, which tells the
 * links only when the computed state differs from the stored one. Other events pass through
 * dispatch to a link's handler while the source is not inactive. Requests run the other way: edit
 * goes from link to source to dataset, and a changed buffer count makes the dataset update its
 * window size. Links register themselves in setDataSource and leave on destruction.
 */
#include "datasource.h"

#include <algorithm>

TDataSource::TDataSource(TComponent *owner) : TComponent(owner) {}

TDataSource::~TDataSource()
{
    // Loops over a copy because setDataSource(nullptr) calls back into removeLink, which erases
    // from links_.
    for (TDataLink *l : std::vector<TDataLink *>(links_)) {
        l->setDataSource(nullptr);
    }
    setDataSet(nullptr);
}

void TDataSource::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    if (name == QLatin1String("DataSet")) {
        readReference<TDataSet>(context, value, "a dataset", [this](TDataSet *ds) { setDataSet(ds); });
    } else if (name == QLatin1String("AutoEdit")) {
        setAutoEdit(value.toBool());
    } else if (name == QLatin1String("Enabled")) {
        setEnabled(value.toBool());
    } else {
        TComponent::readSetting(name, value, context);
    }
}

void TDataSource::setDataSet(TDataSet *dataSet)
{
    // Circular links between data sources and datasets cannot arise here:
    // a dataset never takes a data source of its own.
    if (dataSet_) {
        dataSet_->removeDataSource(this);
        removeFreeNotification(dataSet_);
        dataSet_ = nullptr;
        // With dataSet_ already null the state becomes dsInactive, so switching between two open
        // datasets takes the links through inactive first.
        updateState();
    }
    if (dataSet) {
        dataSet_ = dataSet;
        freeNotification(dataSet);
        dataSet->addDataSource(this);
        updateState();
    }
}

void TDataSource::notification(TComponent *component)
{
    if (component == dataSet_) {
        setDataSet(nullptr);
    }
}

void TDataSource::setEnabled(bool value)
{
    enabled_ = value;
    updateState();
}

void TDataSource::updateState()
{
    const TDataSetState state = (enabled_ && dataSet_) ? dataSet_->state() : dsInactive;
    if (state != state_) {
        // Stored before the loop, since each link reads the new state back through state().
        state_ = state;
        for (TDataLink *l : std::vector<TDataLink *>(links_)) {
            l->stateChanged();
        }
    }
}

bool TDataSource::edit()
{
    if (autoEdit_ && state_ == dsBrowse && dataSet_) {
        dataSet_->edit();
    }
    // Answers from the mirrored state: the dataset's edit counts only once its StateChange event
    // has reached updateState.
    return state_ == dsEdit || state_ == dsInsert;
}

int TDataSource::requestedRowCount() const
{
    int count = 1;
    for (const TDataLink *l : links_) {
        count = std::max(count, l->bufferCount());
    }
    return count;
}

void TDataSource::dataEvent(TDataEvent event, std::intptr_t info)
{
    // Handled ahead of the inactive check, or an inactive source would never learn that its
    // dataset has opened.
    if (event == TDataEvent::StateChange) {
        updateState();
        return;
    }
    if (state_ == dsInactive) {
        return;
    }
    for (TDataLink *l : std::vector<TDataLink *>(links_)) {
        l->dispatch(event, info);
    }
}

void TDataSource::addLink(TDataLink *link)
{
    links_.push_back(link);
    linkRowCountChanged();
}

void TDataSource::removeLink(TDataLink *link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    linkRowCountChanged();
}

void TDataSource::linkRowCountChanged()
{
    if (dataSet_) {
        dataSet_->updateWindowSize();
    }
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink()
{
    // Leaves the list without calling stateChanged, so no handler runs during destruction.
    if (source_) {
        source_->removeLink(this);
    }
}

void TDataLink::setDataSource(TDataSource *source)
{
    if (source == source_) {
        return;
    }
    if (source_) {
        source_->removeLink(this);
    }
    source_ = source;
    if (source_) {
        source_->addLink(this);
    }
    stateChanged();
}

void TDataLink::setBufferCount(int count)
{
    count = std::max(count, 1);
    if (count != bufferCount_) {
        bufferCount_ = count;
        if (source_) {
            source_->linkRowCountChanged();
        }
    }
}

bool TDataLink::edit() { return source_ && source_->edit(); }

int TDataLink::recordCount() const
{
    const TDataSet *ds = active() ? dataSet() : nullptr;
    // A window of 20 rows with a buffer count of 8 gives 8; an inactive link gives 0.
    return ds ? std::min(ds->windowRowCount(), bufferCount_) : 0;
}

int TDataLink::activeRecord() const
{
    const TDataSet *ds = active() ? dataSet() : nullptr;
    return ds ? ds->activeRecord() : -1;
}

void TDataLink::stateChanged()
{
    const TDataSetState state = source_ ? source_->state() : dsInactive;
    const bool active = state != dsInactive;
    const bool editing = state == dsEdit || state == dsInsert;
    if (active != active_) {
        active_ = active;
        // Set before the handler runs, as no editingChanged follows: going from dsEdit to
        // dsInactive calls activeChanged alone.
        editing_ = editing;
        activeChanged();
        return;
    }
    if (editing != editing_) {
        editing_ = editing;
        editingChanged();
    }
}

void TDataLink::dispatch(TDataEvent event, std::intptr_t info)
{
    // The event decides what info holds: a distance for DataSetScroll, a TField pointer for
    // RecordChange.
    switch (event) {
    case TDataEvent::DataSetChange:
        dataSetChanged();
        break;
    case TDataEvent::DataSetScroll:
        dataSetScrolled(static_cast<int>(info));
        break;
    case TDataEvent::LayoutChange:
        layoutChanged();
        break;
    case TDataEvent::RecordChange:
        recordChanged(reinterpret_cast<TField *>(info));
        break;
    case TDataEvent::UpdateRecord:
        updateData();
        break;
    case TDataEvent::CheckBrowseMode:
        checkBrowseMode();
        break;
    case TDataEvent::StateChange:
        break;
    }
}

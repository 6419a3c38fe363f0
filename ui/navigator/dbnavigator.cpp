#include "dbnavigator.h"

#include "confirmdelete.h"
#include "controlsettings.h"
#include "dataset.h"
#include "datasource.h"
#include "pngresource.h"

#include <QDir>
#include <QImage>
#include <QResizeEvent>

#include <algorithm>

// The pictures live in the ui library's resources; a static library keeps
// them only when something registers them.
static void registerNavigatorResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}

namespace {

struct ButtonInfo {
    const char *name;        // the layout's name of the button
    const char *glyphSuffix; // the picture is "dbn_<suffix>"
    const char *hint;
};

constexpr ButtonInfo buttonInfo[TDBNavigator::buttonCount] = {
    {"nbFirst", "FIRST", "First record"},   {"nbPrior", "PRIOR", "Prior record"},
    {"nbNext", "NEXT", "Next record"},      {"nbLast", "LAST", "Last record"},
    {"nbInsert", "INSERT", "Insert record"}, {"nbDelete", "DELETE", "Delete record"},
    {"nbEdit", "EDIT", "Edit record"},      {"nbPost", "POST", "Post edit"},
    {"nbCancel", "CANCEL", "Cancel edit"},  {"nbRefresh", "REFRESH", "Refresh data"},
};

// Finds a picture by name without regard to case, as resource names match.
QImage loadBitmap(const QString &name)
{
    const QDir root(QStringLiteral(":/"));
    for (const QString &entry : root.entryList(QDir::Files)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            QImage image = readPngResource(root.filePath(entry));
            if (!image.isNull()) {
                return image;
            }
        }
    }
    throw EResNotFound(QStringLiteral("Resource %1 not found").arg(name));
}

// The bitmap holds the enabled and the disabled picture side by side; the
// colour of its bottom-left pixel is the background, drawn transparent.
std::pair<QPixmap, QPixmap> splitGlyph(QImage image)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(0, image.height() - 1);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] == background) {
                line[x] = qRgba(0, 0, 0, 0);
            }
        }
    }
    const int half = image.width() / 2;
    return {QPixmap::fromImage(image.copy(0, 0, half, image.height())),
            QPixmap::fromImage(image.copy(half, 0, half, image.height()))};
}

} // namespace

TDBNavigator::TDBNavigator(TComponent *owner) : QWidget(nullptr), TComponent(owner)
{
    registerNavigatorResources();
    // Not a tab stop, and clicks on it or its buttons leave the focus alone.
    setFocusPolicy(Qt::NoFocus);
    for (int i = 0; i < buttonCount; ++i) {
        const auto index = static_cast<TNavigateBtn>(i);
        auto *b = new TNavButton(this, index, this);
        const auto [enabled, disabled] =
            splitGlyph(loadBitmap(QString::asprintf("dbn_%s", buttonInfo[i].glyphSuffix)));
        b->setGlyph(enabled, disabled);
        b->setHint(defaultHint(index));
        // The English action name, whatever hints the layout stores: it is
        // what a screen reader says for the button.
        b->setAccessibleName(QString::fromLatin1(buttonInfo[i].hint));
        b->setAllowRepeat(index == nbPrior || index == nbNext);
        buttons_[i] = b;
    }
    // The size the bar takes without stored bounds: 241 x 25 before the rule.
    resize(241, 25);
    applySizeRule();
    arrangeButtons();
}

TDBNavigator::~TDBNavigator()
{
    // Unbind before the widget parts go: the data source must not call back
    // into a half-destroyed navigator.
    if (TDataSource *source = link_.dataSource()) {
        removeFreeNotification(source);
        link_.setDataSource(nullptr);
    }
    destroyComponents();
}

QString TDBNavigator::defaultHint(TNavigateBtn index) { return QLatin1String(buttonInfo[index].hint); }

void TDBNavigator::setDataSource(TDataSource *source)
{
    TDataSource *old = link_.dataSource();
    if (source != old) {
        if (old) {
            removeFreeNotification(old);
        }
        link_.setDataSource(source);
        if (source) {
            freeNotification(source);
        }
    }
    if (!isLoading()) {
        activeChanged();
    }
}

void TDBNavigator::notification(TComponent *component)
{
    TComponent::notification(component);
    if (component && component == link_.dataSource()) {
        link_.setDataSource(nullptr);
        activeChanged();
    }
}

void TDBNavigator::setVisibleButtons(TButtonSet buttons)
{
    visible_ = buttons;
    for (int i = 0; i < buttonCount; ++i) {
        buttons_[i]->setVisible(visible_.test(i));
    }
    if (!isLoading()) {
        applySizeRule();
        arrangeButtons();
    }
}

void TDBNavigator::setHints(const QStringList &hints)
{
    hints_ = hints;
    applyHints();
}

void TDBNavigator::applyHints()
{
    for (int i = 0; i < buttonCount; ++i) {
        const bool stored = i < hints_.size() && !hints_[i].isEmpty();
        buttons_[i]->setHint(stored ? hints_[i] : defaultHint(static_cast<TNavigateBtn>(i)));
    }
}

// ------------------------------------------------------------------ layout

QSize TDBNavigator::adjustedSize(QSize size, int visibleCount)
{
    int width = size.width();
    if (visibleCount > 0) {
        width = std::max(width, visibleCount * minButtonWidth);
        width -= width % visibleCount;
    }
    return {width, std::max(size.height(), minButtonHeight)};
}

void TDBNavigator::applySizeRule()
{
    const QSize wanted = adjustedSize(size(), visibleCount());
    if (wanted != size()) {
        resize(wanted);
    }
}

void TDBNavigator::arrangeButtons()
{
    const int n = visibleCount();
    if (n == 0) {
        return;
    }
    const int w = width() / n;
    int x = 0;
    for (TNavButton *b : buttons_) {
        if (visible_.test(b->index())) {
            b->setGeometry(x, 0, w, height());
            x += w;
        }
    }
}

void TDBNavigator::resizeEvent(QResizeEvent *event)
{
    guarded(this, [&] {
        QWidget::resizeEvent(event);
        if (isLoading()) {
            return; // the stored and scaled bounds are adjusted at the end of loading
        }
        // A resize from in here may be delivered later (or not at all while
        // hidden), so the buttons follow the adjusted size at once.
        applySizeRule();
        arrangeButtons();
    });
}

void TDBNavigator::loaded()
{
    TComponent::loaded();
    guarded(this, [&] {
        applySizeRule();
        arrangeButtons();
        applyHints();
        activeChanged();
    });
}

// -------------------------------------------------------------- enabling

bool TDBNavigator::isActive() const { return isEnabled() && link_.active(); }

void TDBNavigator::activeChanged()
{
    if (!isActive()) {
        for (TNavButton *b : buttons_) {
            b->setEnabled(false);
        }
        return;
    }
    dataChanged();
    editingChanged();
}

void TDBNavigator::dataChanged()
{
    const TDataSet *ds = isActive() ? link_.dataSet() : nullptr;
    const bool up = ds && !ds->bof();
    const bool down = ds && !ds->eof();
    buttons_[nbFirst]->setEnabled(up);
    buttons_[nbPrior]->setEnabled(up);
    buttons_[nbNext]->setEnabled(down);
    buttons_[nbLast]->setEnabled(down);
    // Both flags at once only while the result holds no record.
    buttons_[nbDelete]->setEnabled(ds && ds->canModify() && !(ds->bof() && ds->eof()));
}

void TDBNavigator::editingChanged()
{
    const TDataSet *ds = isActive() ? link_.dataSet() : nullptr;
    const bool canModify = ds && ds->canModify();
    const bool editing = link_.editing();
    buttons_[nbInsert]->setEnabled(canModify);
    buttons_[nbEdit]->setEnabled(canModify && !editing);
    buttons_[nbPost]->setEnabled(canModify && editing);
    buttons_[nbCancel]->setEnabled(canModify && editing);
    buttons_[nbRefresh]->setEnabled(canModify);
}

void TDBNavigator::changeEvent(QEvent *event)
{
    guarded(this, [&] {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::EnabledChange) {
            activeChanged();
        }
    });
}

// ----------------------------------------------------------------- click

void TDBNavigator::btnClick(TNavigateBtn index)
{
    TDataSet *ds = link_.dataSet();
    if (ds && ds->active()) {
        if (beforeAction_) {
            beforeAction_(this, index);
        }
        switch (index) {
        case nbFirst:
            ds->first();
            break;
        case nbPrior:
            ds->prior();
            break;
        case nbNext:
            ds->next();
            break;
        case nbLast:
            ds->last();
            break;
        case nbInsert:
            ds->insert();
            break;
        case nbDelete:
            // Cancel keeps the record and ends the click; OnClick still follows.
            if (!confirmDelete_ || ::confirmDelete(this)) {
                ds->deleteRecord();
            }
            break;
        case nbEdit:
            ds->edit();
            break;
        case nbPost:
            ds->post();
            break;
        case nbCancel:
            ds->cancel();
            break;
        case nbRefresh:
            ds->refresh();
            break;
        }
    }
    if (onClick_) {
        onClick_(this, index);
    }
}

// -------------------------------------------------------------- settings

void TDBNavigator::readSetting(const QString &name, const SettingValue &value, SettingContext &context)
{
    // TabOrder is kept for the window's tab order; the bar is never a tab stop.
    if (readPlacementSetting(*this, name, value)) {
        return;
    }
    if (name == QLatin1String("DataSource")) {
        readReference<TDataSource>(context, value, "a data source",
                                   [this](TDataSource *source) { setDataSource(source); });
    } else if (name == QLatin1String("Hints")) {
        setHints(value.toStrings());
    } else if (name == QLatin1String("ConfirmDelete")) {
        setConfirmDelete(value.toBool());
    } else if (name == QLatin1String("VisibleButtons")) {
        TButtonSet set;
        for (const QString &item : value.toSet()) {
            const auto *it = std::find_if(std::begin(buttonInfo), std::end(buttonInfo),
                                          [&](const ButtonInfo &b) { return item == QLatin1String(b.name); });
            if (it == std::end(buttonInfo)) {
                throw EReadError(QStringLiteral("Layout line %1: unknown button %2").arg(value.line).arg(item));
            }
            set.set(static_cast<std::size_t>(it - std::begin(buttonInfo)));
        }
        setVisibleButtons(set);
    } else {
        TComponent::readSetting(name, value, context);
    }
}

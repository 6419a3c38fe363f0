#pragma once

#include "component.h"
#include "navbutton.h"
#include "navdatalink.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <bitset>
#include <functional>

class TDataSource;

// Which buttons are shown: one bit per TNavigateBtn index.
using TButtonSet = std::bitset<10>;
// BeforeAction and OnClick: the navigator and the button.
using ENavClick = std::function<void(TComponent *sender, TNavigateBtn button)>;

// The record navigator bar: one row of picture buttons that move through
// the bound dataset and drive its edits, each enabled only while its action
// applies to the dataset's state and position. It never takes the focus.
//
// Size rule: the width is raised to at least 20 pixels per visible button
// and rounded down to a whole multiple of their number, the height raised
// to at least 18; the buttons share the width without a pixel left over.
// Applied at the end of loading and on every later change of size.
class TDBNavigator : public QWidget, public TComponent {
    Q_OBJECT
public:
    static constexpr int buttonCount = 10;
    static constexpr int minButtonWidth = 20;
    static constexpr int minButtonHeight = 18;

    explicit TDBNavigator(TComponent *owner);
    ~TDBNavigator() override;
    const char *className() const noexcept override { return "TDBNavigator"; }

    TDataSource *dataSource() const noexcept { return link_.dataSource(); }
    // Binds the navigator; assigning the bound source again keeps the
    // binding and re-evaluates every button, assigning none disables them.
    void setDataSource(TDataSource *source);

    TNavButton *button(TNavigateBtn index) const { return buttons_[index]; }

    void setVisibleButtons(TButtonSet buttons);
    void setConfirmDelete(bool value) { confirmDelete_ = value; }
    // Entry i replaces the default hint of button i unless it is empty;
    // entries beyond the last button are ignored. Hints are kept on the
    // buttons, never shown as tool tips.
    void setHints(const QStringList &hints);
    static QString defaultHint(TNavigateBtn index);

    void setBeforeAction(ENavClick handler) { beforeAction_ = std::move(handler); }
    void setOnClick(ENavClick handler) { onClick_ = std::move(handler); }

    // What a click on `index` does: BeforeAction, the dataset operation (a
    // delete after the confirmation), OnClick. Without an open dataset only
    // OnClick runs. A failing operation throws and OnClick is not raised.
    void btnClick(TNavigateBtn index);

    // The size the rule makes of `size` with `visibleCount` buttons shown.
    static QSize adjustedSize(QSize size, int visibleCount);

    void readSetting(const QString &name, const SettingValue &value, SettingContext &context) override;
    void loaded() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void notification(TComponent *component) override;

private:
    friend class TNavDataLink;
    // Re-evaluation of the buttons, by notification group.
    void activeChanged();
    void dataChanged();
    void editingChanged();
    bool isActive() const;

    int visibleCount() const { return static_cast<int>(visible_.count()); }
    void applySizeRule();
    void arrangeButtons();
    void applyHints();

    TNavDataLink link_{this};
    std::array<TNavButton *, buttonCount> buttons_{};
    TButtonSet visible_ = TButtonSet().set();
    QStringList hints_;
    bool confirmDelete_ = true;
    ENavClick beforeAction_;
    ENavClick onClick_;
};

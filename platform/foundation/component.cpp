#include "component.h"

#include <algorithm>
#include <cstdio>

TComponent::TComponent(TComponent *owner) : owner_(owner)
{
    if (owner_) {
        owner_->components_.push_back(this);
    }
}

TComponent::~TComponent()
{
    destroying_ = true;
    // Tell everyone who refers to us, then forget them.
    auto notifies = std::move(freeNotifies_);
    for (TComponent *c : notifies) {
        c->removeFreeNotification(this);
        c->notification(this);
    }
    destroyComponents();
    if (owner_) {
        owner_->removeComponent(this);
        if (!owner_->destroying_) {
            owner_->notification(this);
        }
    }
}

void TComponent::setName(const QString &name) { name_ = name; }

TComponent *TComponent::findComponent(const QString &name) const
{
    for (TComponent *c : components_) {
        if (c->name().compare(name, Qt::CaseInsensitive) == 0) {
            return c;
        }
    }
    return nullptr;
}

void TComponent::loaded() { loading_ = false; }

void TComponent::readSetting(const QString &name, const SettingValue &value, SettingContext &)
{
    throw EReadError(QStringLiteral("Layout line %1: %2 has no setting %3")
                         .arg(value.line)
                         .arg(QLatin1String(className()), name));
}

void TComponent::markDestroying() noexcept
{
    destroying_ = true;
    for (TComponent *c : components_) {
        c->markDestroying();
    }
}

void TComponent::freeNotification(TComponent *other)
{
    if (!other || other == this) {
        return;
    }
    if (std::find(freeNotifies_.begin(), freeNotifies_.end(), other) == freeNotifies_.end()) {
        freeNotifies_.push_back(other);
    }
    if (std::find(other->freeNotifies_.begin(), other->freeNotifies_.end(), this) == other->freeNotifies_.end()) {
        other->freeNotifies_.push_back(this);
    }
}

void TComponent::removeFreeNotification(TComponent *other)
{
    // Links are kept on both sides, so both go.
    freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), other), freeNotifies_.end());
    if (other) {
        auto &theirs = other->freeNotifies_;
        theirs.erase(std::remove(theirs.begin(), theirs.end(), this), theirs.end());
    }
}

void TComponent::notification(TComponent *) {}

void TComponent::destroyComponents()
{
    while (!components_.empty()) {
        TComponent *last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
}

void TComponent::removeComponent(TComponent *component)
{
    components_.erase(std::remove(components_.begin(), components_.end(), component), components_.end());
}

namespace {
ExceptionHandler &handlerSlot()
{
    static ExceptionHandler handler;
    return handler;
}
} // namespace

void setExceptionHandler(ExceptionHandler handler) { handlerSlot() = std::move(handler); }

void handleException(std::exception_ptr error, TComponent *sender)
{
    if (auto &h = handlerSlot()) {
        try {
            h(error, sender);
            return;
        } catch (...) {
            // A failing error box must not take the program down; fall through.
        }
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "unknown exception\n");
    }
}

#pragma once

#include "bcd.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <variant>

// One column value as the data-access layer hands it over: null or a value
// of one of the kinds below. Text is always Unicode; binary is raw bytes.
class Variant {
public:
    using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, Bcd, QString, QByteArray,
                                 QDate, QTime, QDateTime>;

    Variant() = default;
    template <typename T, typename = std::enable_if_t<std::is_constructible_v<Storage, T>>>
    Variant(T value) : v_(std::move(value)) {}
    Variant(int value) : v_(std::int64_t{value}) {}
    Variant(const char *) = delete; // say QString or QByteArray

    bool isNull() const noexcept { return std::holds_alternative<std::monostate>(v_); }
    template <typename T>
    bool is() const noexcept { return std::holds_alternative<T>(v_); }
    template <typename T>
    const T &get() const { return std::get<T>(v_); }
    template <typename T>
    const T *getIf() const noexcept { return std::get_if<T>(&v_); }
    const Storage &storage() const noexcept { return v_; }

    friend bool operator==(const Variant &a, const Variant &b) { return a.v_ == b.v_; }
    friend bool operator!=(const Variant &a, const Variant &b) { return !(a == b); }

private:
    Storage v_;
};

#pragma once

#include <functional>

// Marks a database call that may take longer than a moment (connect, open,
// refresh, post, delete), so that the user interface can show that the
// program is busy. This layer knows no widgets: the application installs a
// handler that does the showing. Scopes nest; the handler hears `true` when
// the outermost scope begins and `false` when it ends, however it ends.
// Main thread only.
class BusyScope {
public:
    using Handler = std::function<void(bool busy)>;

    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

    // Replaces the handler (none: nothing is shown). While a scope is open
    // the old handler is told the end and the new one the beginning, so
    // neither is left with a half pair.
    static void setHandler(Handler handler);
    static bool active() noexcept;
};

#pragma once

#include <cstdio>
#include <cstdlib>

// A broken rule of an object's state, or of what a call to it expects, is
// a fault of the program: a Debug build stops where it shows, not rows
// later where a control shows or a write names the wrong row. A Release
// build checks nothing.
inline void requireRule(bool holds, const char *owner, const char *rule)
{
#ifndef NDEBUG
    if (!holds) {
        std::fprintf(stderr, "%s breaks the rule: %s\n", owner, rule);
        std::abort();
    }
#else
    (void)holds;
    (void)owner;
    (void)rule;
#endif
}

#pragma once

#include <QString>

#include <exception>

// A failure that reached the application, as the error box and the start-up
// report need it. The application shows failures without knowing the classes
// the layers below raise: this says whether one is to pass in silence, whether
// it is one of the program's own, and for those what to show and where it was
// raised.
struct Failure {
    enum Kind {
        Abort,    // the program's silent failure: ends an operation without a word
        Program,  // one of the program's own failures, with a message
        Standard, // a std::exception from a library
        Unknown,  // anything else
    };

    Kind kind = Unknown;
    // Abort and Program only: the class name as the start-up report shows
    // it, the message, and the code address that raised it.
    QString className;
    QString message;
    const void *raiseAddress = nullptr;

    bool isProgramFailure() const noexcept { return kind == Abort || kind == Program; }

    static Failure of(std::exception_ptr error);

    // `text` without the joiners that keep a message's paths and commands
    // whole for a box's word wrap: what a copy or a printout of it gives.
    static QString withoutJoiners(const QString &text);
};

/*
 * Classifies the exception as a Failure, resolves its raise address to a module and offset through
 * the dynamic linker, then joins class name, location and message into one text of bounded length.
 */
#include "startupreport.h"

#include "failure.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

namespace {

struct ModuleAddress {
    QString module;
    std::uintptr_t offset = 0;
};

// A null address, or one in no loaded module, leaves the name empty and the offset 0, so the
// report still forms.
ModuleAddress locate(const void *address)
{
    ModuleAddress result;
    Dl_info info{};
    if (address && dladdr(address, &info) != 0 && info.dli_fname) {
        result.module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        // Subtracting the load base keeps the offset the same wherever the module is loaded.
        result.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return result;
}

QString reportedClassName(const Failure &failure)
{
    switch (failure.kind) {
    case Failure::Standard:
        return QStringLiteral("std::exception");
    case Failure::Unknown:
        return QStringLiteral("Exception");
    default:
        return failure.className;
    }
}

} // namespace

QString formatStartupReport(std::exception_ptr error)
{
    const Failure failure = Failure::of(error);
    const bool isOurs = failure.isProgramFailure();
    const QString &message = failure.message;
    const ModuleAddress where = locate(failure.raiseAddress);
    char offset[32];
    // Pads to eight digits, so 0x1A2B gives 00001A2B; larger offsets print in full.
    std::snprintf(offset, sizeof offset, "%08llX", static_cast<unsigned long long>(where.offset));
    // Only a final period suppresses the added one here, unlike the error box.
    const QString period = (isOurs && !message.isEmpty() && !message.endsWith(QLatin1Char('.'))) ? QStringLiteral(".")
                                                                                                : QString();
    // One arg call fills all places together, so a "%1" inside the message stays as text.
    QString text = QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
                       .arg(reportedClassName(failure), where.module, QString::fromLatin1(offset), message, period);
    // The cut comes last, so an overlong message loses its end, the period and the closing line
    // break.
    return text.left(1023);
}

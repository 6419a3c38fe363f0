#include "startupreport.h"

#include "exception.h"

#include <QFileInfo>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

namespace {

struct ModuleAddress {
    QString module;
    std::uintptr_t offset = 0;
};

ModuleAddress locate(const void *address)
{
    ModuleAddress result;
    Dl_info info{};
    if (address && dladdr(address, &info) != 0 && info.dli_fname) {
        result.module = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName();
        result.offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
    return result;
}

} // namespace

QString formatStartupReport(std::exception_ptr error)
{
    QString className;
    QString message;
    const void *address = nullptr;
    bool isOurs = false;
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        className = QString::fromLatin1(e.className());
        message = e.message();
        address = e.raiseAddress();
        isOurs = true;
    } catch (const std::exception &) {
        className = QStringLiteral("std::exception");
    } catch (...) {
        className = QStringLiteral("Exception");
    }
    const ModuleAddress where = locate(address);
    char offset[32];
    std::snprintf(offset, sizeof offset, "%08llX", static_cast<unsigned long long>(where.offset));
    // Only a final period suppresses the added one here, unlike the error box.
    const QString period = (isOurs && !message.isEmpty() && !message.endsWith(QLatin1Char('.'))) ? QStringLiteral(".")
                                                                                                : QString();
    QString text = QStringLiteral("Exception %1 in module %2 at %3.\r\n%4%5\r\n")
                       .arg(className, where.module, QString::fromLatin1(offset), message, period);
    return text.left(1023);
}

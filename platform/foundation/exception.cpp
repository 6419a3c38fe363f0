#include "exception.h"

// Kept out of line and never inlined: the return address then lies inside
// the code that made the exception object, which is what the start-up
// failure report names.
__attribute__((noinline)) Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toStdString()),
      raiseAddress_(__builtin_extract_return_addr(__builtin_return_address(0)))
{
}

EAbort::EAbort() : Exception(QStringLiteral("Operation aborted")) {}
EAbort::EAbort(QString message) : Exception(std::move(message)) {}


EOleException::EOleException(QString message, QString sqlState, int nativeError, ErrorKind kind)
    : Exception(std::move(message)), sqlState_(std::move(sqlState)), nativeError_(nativeError), kind_(kind)
{
}

QString trimDescription(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0) {
        const QChar c = text.at(end - 1);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')
            || c == QLatin1Char('.')) {
            --end;
        } else {
            break;
        }
    }
    return text.left(end);
}

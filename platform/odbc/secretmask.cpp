#include "secretmask.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace odbc {

namespace {

// Masking very short secrets would garble ordinary words of the message
// without protecting anything worth the name.
constexpr qsizetype kShortestMaskedSecret = 4;

const QString kMask = QStringLiteral("***");

struct Range {
    qsizetype begin;
    qsizetype end;
};

} // namespace

SecretMask::SecretMask(QStringList secrets, QStringList publicValues)
    : secrets_(std::move(secrets)), publicValues_(std::move(publicValues))
{
}

QString SecretMask::apply(QString text) const
{
    for (const QString &secret : secrets_) {
        if (secret.size() < kShortestMaskedSecret) {
            continue;
        }
        // Where a password key introduces it, it is the password whatever
        // else it equals.
        const QRegularExpression keyed(QStringLiteral("((?:PWD|PASSWORD)\\s*=\\s*[{\"']?)") +
                                           QRegularExpression::escape(secret),
                                       QRegularExpression::CaseInsensitiveOption);
        text.replace(keyed, QStringLiteral("\\1") + kMask);

        // The places of the values that are no secret and hold it.
        std::vector<Range> publicPlaces;
        for (const QString &value : publicValues_) {
            if (value.size() < secret.size() || !value.contains(secret)) {
                continue;
            }
            for (qsizetype at = text.indexOf(value); at >= 0; at = text.indexOf(value, at + 1)) {
                publicPlaces.push_back({at, at + value.size()});
            }
        }
        QString masked;
        qsizetype from = 0;
        for (qsizetype at = text.indexOf(secret); at >= 0; at = text.indexOf(secret, at + secret.size())) {
            const qsizetype end = at + secret.size();
            const bool isPublic = std::any_of(publicPlaces.begin(), publicPlaces.end(),
                                              [&](const Range &r) { return r.begin <= at && end <= r.end; });
            if (!isPublic) {
                masked += QStringView(text).mid(from, at - from);
                masked += kMask;
                from = end;
            }
        }
        masked += QStringView(text).mid(from);
        text = masked;
    }
    return text;
}

} // namespace odbc

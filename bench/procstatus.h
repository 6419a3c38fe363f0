#pragma once

#include <QByteArray>
#include <QFile>

#include <cstring>

// A field of /proc/self/status in KiB (VmRSS:, VmHWM: ...), or -1 when it
// cannot be read.
inline long statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

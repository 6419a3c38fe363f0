#pragma once

#include <QImage>
#include <QImageReader>
#include <QString>

// The program's pictures (its icon, the navigator's buttons, the grid's
// indicator) are PNG files among its resources, and are read as PNG
// straight away: left to find the format itself, Qt loads every image
// plugin installed to ask each whether it reads the file, and for a name
// without a suffix looks its type up in the MIME database first, a few
// milliseconds of every start.
inline QImage readPngResource(const QString &path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

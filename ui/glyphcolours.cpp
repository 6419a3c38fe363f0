/*
 * Recolours a picture pixel by pixel for a button face darker than its text, keeping each pixel's
 * alpha so that soft edges survive.
 */
#include "glyphcolours.h"

#include <QImage>
#include <QPalette>

QPixmap glyphForFace(const QPixmap &picture, const QPalette &palette, bool enabled)
{
    const QColor face = palette.color(QPalette::Button);
    const QColor text = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    if (picture.isNull() || face.lightness() >= text.lightness()) {
        return picture;
    }
    // In this format a scan line is an array of unpremultiplied QRgb values, which the cast below
    // relies on.
    QImage image = picture.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int alpha = qAlpha(line[x]);
            if (alpha == 0) {
                continue;
            }
            // With a disabled picture, white (grey 255) becomes transparent, while a mid grey of
            // 128 takes the disabled text colour.
            if (!enabled && qGray(line[x]) > 192) {
                line[x] = qRgba(0, 0, 0, 0);
            } else {
                line[x] = qRgba(text.red(), text.green(), text.blue(), alpha);
            }
        }
    }
    return QPixmap::fromImage(image);
}

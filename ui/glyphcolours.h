#pragma once

#include <QPixmap>

class QPalette;

// The program's pictures (the navigator's buttons, the grid's indicator)
// are drawn for the classic light button face: black shapes, and for a
// disabled button an engraved outline of white and grey. On a dark face, as
// a dark desktop's colours give it, the black would vanish and the white
// outshine the enabled pictures: there each shape takes the button text
// colour of its state, and the engraving's white highlight is left out. On a
// light face the picture is returned as it is.
QPixmap glyphForFace(const QPixmap &picture, const QPalette &palette, bool enabled = true);

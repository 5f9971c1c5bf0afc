#pragma once

#include <QFont>

class QLabel;

namespace harbolink::ui {

// The family of the bundled font.
inline constexpr char appFontFamily[] = "Quicksand Medium";

// Registers the bundled Quicksand file with the application's font database, once per process.
void registerAppFont();

// The bundled family at this size and weight, registered first. Where the family is missing, Qt's
// font matching picks another one.
QFont appFont(int pointSize, int weight);

// The windows' own font: "Quicksand Medium", 12 points, weight 3, not italic.
QFont quicksandFont();

// Long texts would be cut off by the fixed size of a word-wrapped label: the label gets the font
// made smaller, down to 7 points, until the whole text fits.
void fitTextToLabel(QLabel *label, const QFont &font);

} // namespace harbolink::ui

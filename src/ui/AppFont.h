#pragma once

#include <QFont>

class QLabel;

namespace harbolink::ui {

// The windows' own font: registers the bundled Quicksand file with the application's font
// database (once per process) and returns "Quicksand Medium", 12 points, weight 3, not italic.
// Where the family is missing, Qt's font matching picks another one.
QFont quicksandFont();

// Long texts would be cut off by the fixed size of a word-wrapped label: the label gets the font
// made smaller, down to 7 points, until the whole text fits.
void fitTextToLabel(QLabel *label, const QFont &font);

} // namespace harbolink::ui

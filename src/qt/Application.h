#pragma once

#include <QPoint>

class QColor;
class QWidget;

// Sets the application's name (the caption of every error box), its version, its icon, Russian
// for the toolkit's texts and the dates, and the fonts that stand in for the windows' design font
// where it is missing. Call after QApplication.
void setUpApplication();

// What both windows share: their designed position, the palette's button face behind them and
// the 11-pixel window font.
void setUpForm(QWidget *form, QPoint position);

void setPixelSize(QWidget *widget, int pixels);

// Moves a window, frame included, to where it was designed, or as near as the screen allows it
// to stand whole on the screen (left and top first where it is larger than the screen); and
// again, where it stands, whenever the window manager changes its frame.
void placeOnScreen(QWidget *form, QPoint position);

// The colour of a missing input's label, or a refused date's text, over behind: pure red on a
// light face, as designed; on a dark one a lighter red, the first that reads at 4.5:1.
[[nodiscard]] QColor missingColourOn(const QColor &behind);

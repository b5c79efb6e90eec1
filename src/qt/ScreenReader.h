#pragma once

// What screen readers are told beside what the widgets tell them themselves.
class QLineEdit;
class QString;
class QWidget;

// Says text to screen readers at once, wherever the keyboard is: as a notification appearing in
// window, which screen readers read out as it appears. (This toolkit version has no
// announcement of its own, and the description changes it sends carry no text a screen reader
// can speak.)
void announce(QWidget *window, const QString &text);

// Has window's modality told to screen readers (it is while it runs modal); call before the
// window is first shown.
void reportModality(QWidget *window);

// Lets a line edit entered empty with Tab be announced: it tells screen readers of no selection
// before they know the keyboard came to it.
void tellFocusFirst(QLineEdit *input);

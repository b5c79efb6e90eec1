#pragma once

// What the Qt window tests share: the two windows made afresh for each test in a folder of its
// own, the person typed in, a press whose modal window is recorded and closed, and pictures of
// what the windows paint.
#include "Unit1.h"
#include "Unit2.h"

#include "click/click.h"

#include <QApplication>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPalette>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

// What a modal window showed before the test closed it.
struct Shown
{
    bool seen = false;
    QString title;
    QString text; // a message box's text
    QString informative; // and its way out, under it
    QString names; // the result window's names line
    QString verdict; // the result window's verdict line
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool waitCursor = false; // still shown over the window
    QStringList buttons; // a message box's
};

// Armed before a click: records the next modal window and closes it, from inside the event loop
// that the modal window runs.
class NextModal : public QObject
{
public:
    explicit NextModal(std::function<void(QWidget *)> onShown = {});

    Shown shown;

private:
    void check();

    QTimer poll;
    std::function<void(QWidget *)> close;
};

// How the date picker is reached before a date is typed.
enum DateEntry { ByTab, ByClick, ByCtrlA, ByHome };

// Text as the record file holds it, in Windows-1251.
QByteArray recordBytes(std::u16string_view text);

// A desktop's dark theme: light text on dark faces.
QPalette darkPalette();

// What a widget shows on screen: its rectangle in a picture of its whole window.
QImage painted(QWidget *widget);

// Pixels a person calls red: the cores of text painted in pure red.
int redPixels(const QImage &image);

// The most frequent colour of a picture, which for a label is what lies behind its text.
QColor background(const QImage &image);

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b);

// The strongest contrast any painted pixel makes with the background: the text's own colour
// where glyphs have solid cores.
double textContrast(const QImage &image);

// The pixel that stands out most from the background: the text's own colour.
QColor textColour(const QImage &image);

// The rectangle that holds every pixel standing out clearly from the background: the text as
// painted, without the soft shades of a button's face.
QRect ink(const QImage &image);

// The click's settings with this lock timeout.
click::Settings lockTimeout(std::chrono::milliseconds timeout);

// QTest::keyClicks takes Latin-1 only; Cyrillic letters go as key events that carry their text.
void typeInto(QWidget *widget, const QString &text);

// Each test starts with both windows made and the main one shown, in an empty folder.
class WindowFixture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

protected:
    template<typename T>
    T *child(const char *name) const
    {
        T *widget = form1->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    void type(const char *edit, const QString &text) { typeInto(child<QLineEdit>(edit), text); }
    void enterPerson(const QString &surname, const QString &name, const QString &patronymic,
                     const char *test = "RadioButton1");
    void choose(const char *radio);
    Shown click(std::function<void(QWidget *)> close = {});
    // Whether the label's text shows in red on screen: a few pixels are enough for its glyphs,
    // none may be red otherwise.
    bool isRed(const char *label) const { return redPixels(painted(child<QLabel>(label))) > 5; }
    void writeRecords(const QByteArray &bytes);
    QByteArray records() const;

    std::unique_ptr<QTemporaryDir> dir;
    QString previousFolder;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
};

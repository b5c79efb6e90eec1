/*
 * Drives the real main and result windows as a user would and reports what they showed. For each
 * test init makes a temporary folder current and builds both forms in it, so the relative record
 * file name lands there; cleanup undoes this in reverse. A press goes through click, which arms a
 * NextModal first because a modal window runs its own event loop before the press returns. The
 * picture helpers start from painted, and the contrast measures take the result of background as
 * their reference.
 */
#include "qt_window_fixture.h"

#include "Application.h"
#include "cp1251_text.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <algorithm>
#include <cmath>

NextModal::NextModal(std::function<void(QWidget *)> onShown) : close(std::move(onShown))
{
    // Connecting by member pointer needs no Q_OBJECT. The timer also ticks inside a modal window's
    // nested event loop, where the test's own code is blocked.
    connect(&poll, &QTimer::timeout, this, &NextModal::check);
    poll.start(5);
}

void NextModal::check()
{
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal)
        return;
    // Stopped before anything else, since the callback or the closing may run more events and a
    // further tick would record over this window.
    poll.stop();
    shown.seen = true;
    shown.waitCursor = QGuiApplication::overrideCursor() != nullptr;
    shown.title = modal->windowTitle();
    // A message box is recorded and dismissed here; the close callback is not run for it. Its
    // fields are read first because Return ends it.
    if (auto *box = qobject_cast<QMessageBox *>(modal)) {
        shown.text = box->text();
        shown.informative = box->informativeText();
        shown.icon = box->icon();
        for (const QAbstractButton *button : box->buttons())
            shown.buttons << button->text();
        QTest::keyClick(box, Qt::Key_Return);
        return;
    }
    // A modal window that is no message box is taken for the result window, so it must hold both
    // labels. They are read before the callback, which may close the window.
    shown.names = modal->findChild<QLabel *>(QStringLiteral("Label3"))->text();
    shown.verdict = modal->findChild<QLabel *>(QStringLiteral("Label2"))->text();
    if (close)
        close(modal);
    else
        modal->close();
}

QByteArray recordBytes(std::u16string_view text)
{
    return QByteArray::fromStdString(cp1251(text));
}

// A desktop's dark theme: light text on dark faces.
QPalette darkPalette()
{
    QPalette dark;
    // Set without a colour group, a role changes for active, inactive and disabled widgets alike.
    dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return dark;
}

// What a widget shows on screen: its rectangle in a picture of its whole window.
QImage painted(QWidget *widget)
{
    // The whole window is grabbed because a label usually paints no background of its own; what
    // lies behind it belongs to the window.
    QWidget *window = widget->window();
    const QImage shot = window->grab().toImage();
    const qreal scale = shot.devicePixelRatio();
    // The picture is in device pixels, the widget's geometry in logical ones. At a ratio of 2, a
    // 100x30 widget at (10, 20) is cut out at (20, 40) with size 200x60.
    const QRect area(widget->mapTo(window, QPoint(0, 0)) * scale, widget->size() * scale);
    return shot.copy(area);
}

// Pixels a person calls red: the cores of text painted in pure red.
int redPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Pure red (255, 0, 0) counts; an edge pixel half blended
            // with white, about (255, 128, 128), does not.
            count += c.red() >= 200 && c.green() <= 80 && c.blue() <= 80;
        }
    }
    return count;
}

// The most frequent colour of a picture, which for a label is what lies behind its text.
QColor background(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    }
    QRgb most = 0;
    // Starting below zero lets the first colour win. Between equally frequent colours the hash
    // order decides, and an empty picture gives black.
    int best = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            most = it.key();
        }
    }
    return QColor::fromRgb(most);
}

// WCAG contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. Equal colours
    // give 1; black and white give 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any painted pixel makes with the background: the text's own colour
// where glyphs have solid cores.
double textContrast(const QImage &image)
{
    const QColor behind = background(image);
    // A picture of one colour returns this 1, meaning no visible text.
    double best = 1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, contrast(image.pixelColor(x, y), behind));
    }
    return best;
}

// The pixel that stands out most from the background: the text's own colour.
QColor textColour(const QImage &image)
{
    const QColor behind = background(image);
    // Starting from the background means a blank picture returns the background itself, not an
    // invalid colour.
    QColor best = behind;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (contrast(image.pixelColor(x, y), behind) > contrast(best, behind))
                best = image.pixelColor(x, y);
        }
    }
    return best;
}

// The rectangle that holds every pixel standing out clearly from the background: the text as
// painted, without the soft shades of a button's face.
QRect ink(const QImage &image)
{
    const QColor behind = background(image);
    // A null rectangle united with a pixel becomes that pixel's rectangle; if nothing stands out,
    // the result stays null.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // On white, mid grey (128, 128, 128) has a contrast of about 3.95 and counts, while
            // light grey (192, 192, 192) has about 1.8 and does not.
            if (contrast(image.pixelColor(x, y), behind) >= 3)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

click::Settings lockTimeout(std::chrono::milliseconds timeout)
{
    click::Settings settings;
    settings.lockTimeout = timeout;
    return settings;
}

// QTest::keyClicks takes Latin-1 only; Cyrillic letters go as key events that carry their text.
void typeInto(QWidget *widget, const QString &text)
{
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

void WindowFixture::initTestCase()
{
    // The default reaches only QLocale objects made later, so it is set before the application and
    // the windows.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    setUpApplication();
}

void WindowFixture::init()
{
    dir = std::make_unique<QTemporaryDir>();
    previousFolder = QDir::currentPath();
    // The folder must be current before the forms exist and any test writes its records.
    QVERIFY(QDir::setCurrent(dir->path()));
    form1 = std::make_unique<TForm1>();
    form2 = std::make_unique<TForm2>(form1.get());
    form1->setResultWindow(form2.get());
    form1->show();
    // Mouse presses and grabs need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(form1.get()));
}

void WindowFixture::cleanup()
{
    // form2 was built with a pointer to form1, so it is destroyed first.
    form2.reset();
    form1.reset();
    // Left before it is deleted, since some systems refuse to remove a process's current folder.
    QDir::setCurrent(previousFolder);
    dir.reset();
    const auto windows = QApplication::topLevelWidgets();
    // With both forms gone, a window still visible was left open by the test; the failure gives
    // its object name.
    for (const QWidget *window : windows)
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
}

void WindowFixture::enterPerson(const QString &surname, const QString &name,
                                const QString &patronymic, const char *test)
{
    // Typing adds to what an edit already holds, so clearing lets one test enter several persons.
    for (const char *edit : { "Edit1", "Edit2", "Edit3" })
        child<QLineEdit>(edit)->clear();
    type("Edit1", surname);
    type("Edit2", name);
    type("Edit3", patronymic);
    choose(test);
}

void WindowFixture::choose(const char *radio)
{
    auto *button = child<QRadioButton>(radio);
    // A radio button reacts only on its indicator and text, so the centre of a wide one may miss;
    // 6 pixels from the left edge aims at the indicator.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    QVERIFY(button->isChecked());
}

Shown WindowFixture::click(std::function<void(QWidget *)> close)
{
    // If the press opens no modal window, seen stays false and the timer ends with this object.
    NextModal modal(std::move(close));
    QTest::mouseClick(child<QPushButton>("Button1"), Qt::LeftButton);
    return modal.shown;
}

void WindowFixture::writeRecords(const QByteArray &bytes)
{
    QFile file(QStringLiteral("dat.tsx"));
    // WriteOnly truncates, so earlier records are replaced; the file is flushed and closed when it
    // goes out of scope.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray WindowFixture::records() const
{
    QFile file(QStringLiteral("dat.tsx"));
    // The marker tells a file that cannot be opened from an empty one, which gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

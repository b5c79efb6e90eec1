/*
 * Drives the Qt front end's main and result windows with simulated mouse and key events, then
 * checks what they paint, store, announce and copy. Each test gets new windows in a new temporary
 * folder, made current so that dat.tsx is looked for there. A click that opens a modal window
 * returns only after that window closes, so NextModal is armed first and inspects the window from
 * a timer inside the nested event loop. Colours and text sizes are measured on grabbed pictures. A
 * function ending in _data supplies the rows that the test of the same name fetches.
 */
#include "Application.h"
#include "Unit1.h"
#include "Unit2.h"

#include "cp1251_text.h"
#include "records/percent.h"
#include "records/record_file.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// What a modal window showed before the test closed it.
struct Shown
{
    // Stays false when no modal window came up, which is how a test learns that a click opened
    // nothing.
    bool seen = false;
    QString title;
    QString text; // a message box's text
    QString informative; // and its way out, under it
    QString names; // the result window's names line
    QString verdict; // the result window's verdict line
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Taken while the window is still open, since the cursor could have been restored by the time
    // the click returns.
    bool waitCursor = false; // still shown over the window
    QStringList buttons; // a message box's
};

// Armed before a click: records the next modal window and closes it, from inside the event loop
// that the modal window runs.
class NextModal : public QObject
{
public:
    // Without a callback the result window is closed with close(). A callback takes over that
    // duty: until the window closes, the click that opened it does not return.
    explicit NextModal(std::function<void(QWidget *)> close = {}) : close(std::move(close))
    {
        // The object has to live until the click returns. If no window appears, the timer ends
        // with the object and shown keeps its defaults.
        connect(&poll, &QTimer::timeout, this, &NextModal::check);
        poll.start(5);
    }

    Shown shown;

private:
    void check()
    {
        // Null while no modal window is open; the timer then simply tries again 5 ms later.
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Stopped before anything else, because a callback may run the event loop itself, and
        // another timeout there would enter this method a second time.
        poll.stop();
        shown.seen = true;
        shown.waitCursor = QGuiApplication::overrideCursor() != nullptr;
        shown.title = modal->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            shown.text = box->text();
            shown.informative = box->informativeText();
            shown.icon = box->icon();
            for (const QAbstractButton *button : box->buttons())
                shown.buttons << button->text();
            // Return presses the box's default button, so this comes after the texts have been
            // read.
            QTest::keyClick(box, Qt::Key_Return);
            return;
        }
        // A modal window that is not a message box is taken to be the result window, whose two
        // labels must exist under these names.
        shown.names = modal->findChild<QLabel *>(QStringLiteral("Label3"))->text();
        shown.verdict = modal->findChild<QLabel *>(QStringLiteral("Label2"))->text();
        if (close)
            close(modal);
        else
            modal->close();
    }

    QTimer poll;
    std::function<void(QWidget *)> close;
};

QByteArray recordBytes(std::u16string_view text)
{
    return QByteArray::fromStdString(cp1251(text));
}

// A desktop's dark theme: light text on dark faces.
QPalette darkPalette()
{
    // Window and Button get different shades, 0x2b and 0x35, so a test can tell which of the two
    // is painted behind a label. Roles not set here keep their defaults.
    QPalette dark;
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
    // The whole window is grabbed, so that whatever lies behind a label without a face of its own
    // is in the picture. This also works for a window that is not shown.
    QWidget *window = widget->window();
    const QImage shot = window->grab().toImage();
    // A grab is in device pixels while widget geometry is in logical ones. At a scale of 2, a
    // label at (10, 60) starts at pixel (20, 120).
    const qreal scale = shot.devicePixelRatio();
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
            // The limits leave room for smoothing: (220, 60, 60) counts, while a half-blended edge
            // such as (255, 128, 128) does not.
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
    // Below any real count, so the first colour met is taken. A picture without pixels leaves most
    // at 0, which gives black.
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
    // Relative luminance: each channel is turned from its sRGB value into linear light, then
    // weighted by how bright the eye finds it. The weights add up to 1, so white has 1 and black
    // 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF())
            + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter. The result
    // runs from 1 for equal colours to (1 + 0.05) / (0 + 0.05) = 21 for black on white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The strongest contrast any painted pixel makes with the background: the text's own colour
// where glyphs have solid cores.
double textContrast(const QImage &image)
{
    const QColor behind = background(image);
    // 1 is the ratio of a colour with itself, so a plain picture without text yields 1.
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
    // Starting from the background means that a picture in a single colour returns that colour.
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
    // Starts null and grows by one pixel at a time. With nothing standing out it stays null, so
    // its height is 0 and a size check on it fails.
    QRect bounds;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (contrast(image.pixelColor(x, y), behind) >= 3)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Changes the waiting time alone; the other settings, the random draw among them, keep their
// defaults.
click::Settings lockTimeout(std::chrono::milliseconds timeout)
{
    click::Settings settings;
    settings.lockTimeout = timeout;
    return settings;
}

// How the date picker is reached before a date is typed.
enum DateEntry { ByTab, ByClick, ByCtrlA, ByHome };

// QTest::keyClicks takes Latin-1 only; Cyrillic letters go as key events that carry their text.
void typeInto(QWidget *widget, const QString &text)
{
    // The events go straight to the given widget, so it need not have the keyboard focus.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

// QtTest runs initTestCase once, and init and cleanup around each test and each of its data rows.
// The private helpers work on the current pair of windows, so they are usable only between init
// and cleanup.
class WindowsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void layoutIsAsDesigned();
    void missingInputsTurnTheirLabelsRed_data();
    void missingInputsTurnTheirLabelsRed();
    void aNewPersonIsDrawnAndAppended();
    void aMissingFileShowsAnErrorAndNoResult();
    void twoVerdictsInARowShowOnlyTheSecondNames();
    void inputTheFileCannotCarryIsRefused_data();
    void inputTheFileCannotCarryIsRefused();
    void aBusyLockEndsTheClickWithoutWriting();
    void bothWindowsCarryTheProgramsIcon();
    void theEditMenusAreRussian();
    void datesTypeAsPeopleTypeThem_data();
    void datesTypeAsPeopleTypeThem();
    void theMainWindowKeepsItsDesignedSize();
    void longNamesShowWhole_data();
    void longNamesShowWhole();

    void theSurnameHasTheFocusAtStart();
    void enterRunsTheTestAndClosesTheResult_data();
    void enterRunsTheTestAndClosesTheResult();
    void screenReadersGetTheLabelsAndTheVerdict();
    void ctrlCCopiesTheVerdictAsOneLine();
    void aDarkPaletteKeepsTheWindowsReadable();
    void bothWindowsStandWholeOnTheScreen();
    void theKeyboardFocusCanBeSeen_data();
    void theKeyboardFocusCanBeSeen();
    void aDateThatDoesNotExistIsRefusedVisibly();

private:
    template<typename T>
    T *child(const char *name) const
    {
        // A wrong name or type ends the whole test program at once, so callers can use the pointer
        // without checking it.
        T *widget = form1->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    // Types at the cursor and clears nothing first; enterPerson is the one that starts from empty
    // fields.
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

void WindowsTest::initTestCase()
{
    // Set before setUpApplication and before any window exists, because the tests compare Russian
    // texts and dates like 30.12.2000 whatever the machine's own locale is.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    setUpApplication();
}

void WindowsTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    // Needed in cleanup, which has to move out of the temporary folder before deleting it.
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->path()));
    form1 = std::make_unique<TForm1>();
    form2 = std::make_unique<TForm2>(form1.get());
    form1->setResultWindow(form2.get());
    form1->show();
    // Clicks and key presses need a window that is really on screen, so no test starts before this
    // one is.
    QVERIFY(QTest::qWaitForWindowExposed(form1.get()));
}

void WindowsTest::cleanup()
{
    // The result window was constructed with a pointer to the main window, so it must not outlive
    // it.
    form2.reset();
    form1.reset();
    QDir::setCurrent(previousFolder);
    dir.reset();
    // A window still visible now was left behind by the test just run; failing here ties it to
    // that test instead of disturbing the next one.
    const auto windows = QApplication::topLevelWidgets();
    for (const QWidget *window : windows)
        QVERIFY2(!window->isVisible(), qPrintable(window->objectName()));
}

void WindowsTest::enterPerson(const QString &surname, const QString &name,
                              const QString &patronymic, const char *test)
{
    // Typing adds to what is there, so the fields are emptied first and a test can enter a second
    // person.
    for (const char *edit : { "Edit1", "Edit2", "Edit3" })
        child<QLineEdit>(edit)->clear();
    type("Edit1", surname);
    type("Edit2", name);
    type("Edit3", patronymic);
    choose(test);
}

void WindowsTest::choose(const char *radio)
{
    auto *button = child<QRadioButton>(radio);
    // The point lies near the left edge, where the button's circle is. The middle of the widget
    // may fall to the right of its text, where a click need not count.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    QVERIFY(button->isChecked());
}

Shown WindowsTest::click(std::function<void(QWidget *)> close)
{
    // Has to exist before the click, since the mouse event returns only when the modal window, if
    // one opens, has closed again. By then shown is filled in, or still says that nothing was
    // seen.
    NextModal modal(std::move(close));
    QTest::mouseClick(child<QPushButton>("Button1"), Qt::LeftButton);
    return modal.shown;
}

void WindowsTest::writeRecords(const QByteArray &bytes)
{
    // Opening for writing drops the old contents, and the destructor closes the file, so the bytes
    // are on file before the next click reads them.
    QFile file(QStringLiteral("dat.tsx"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray WindowsTest::records() const
{
    QFile file(QStringLiteral("dat.tsx"));
    // The marker tells a file that cannot be opened from an empty one, which gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WindowsTest::layoutIsAsDesigned()
{
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Test"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
    QCOMPARE(form1->windowTitle(), QStringLiteral("Тестирование"));
    QCOMPARE(form1->pos(), QPoint(247, 96));
    QCOMPARE(form1->font().pixelSize(), 11);
    QCOMPARE(form2->windowTitle(), QStringLiteral("Вероятность"));
    QVERIFY(!form2->isVisible());

    // These controls are checked with their sizes. The labels further down are checked by position
    // alone, because the size of a text depends on the font.
    const struct
    {
        const char *name;
        QRect geometry;
    } placed[] = {
        { "Edit1", { 10, 30, 130, 21 } },          { "Edit2", { 10, 80, 130, 21 } },
        { "Edit3", { 10, 130, 130, 21 } },         { "DateTimePicker1", { 170, 30, 137, 21 } },
        { "Button1", { 10, 160, 303, 105 } },      { "RadioButton1", { 170, 80, 113, 17 } },
        { "RadioButton2", { 170, 100, 113, 17 } },
    };
    for (const auto &[name, geometry] : placed)
        QCOMPARE(child<QWidget>(name)->geometry(), geometry);
    for (const auto &[name, pos] : { std::pair { "Label1", QPoint(10, 10) },
                                     { "Label2", QPoint(10, 60) },
                                     { "Label3", QPoint(10, 110) },
                                     { "Label4", QPoint(170, 10) },
                                     { "Label5", QPoint(170, 60) } })
        QCOMPARE(child<QLabel>(name)->pos(), pos);

    auto *button = child<QPushButton>("Button1");
    QCOMPARE(button->text(), QStringLiteral("Тест"));
    QCOMPARE(button->font().pixelSize(), 43);
    // The sizes as painted: the button's big letters, the small prompts, the verdict's lines.
    const auto textHeight = [](QWidget *widget, int inset = 0) {
        // Measures the painted glyphs, not the widget. The inset, in picture pixels, cuts off the
        // rim, so that a button's frame is not taken for text.
        const QImage shown = painted(widget);
        return ink(shown.copy(shown.rect().adjusted(inset, inset, -inset, -inset))).height();
    };
    const int big = textHeight(button, 8);
    // The ranges are wide because fonts differ between machines: letters of a 43-pixel font are
    // lower than 43 pixels, and the check is that they are clearly large, not exact.
    QVERIFY2(big >= 25 && big <= 42, qPrintable(QString::number(big)));
    const int small = textHeight(child<QLabel>("Label1"));
    QVERIFY2(small >= 7 && small <= 14, qPrintable(QString::number(small)));
    const int verdict = textHeight(form2->findChild<QLabel *>(QStringLiteral("Label1")));
    QVERIFY2(verdict >= 15 && verdict <= 28, qPrintable(QString::number(verdict)));
    QCOMPARE(child<QLabel>("Label1")->text(), QStringLiteral("Введите вашу фамилию:"));
    QCOMPARE(child<QLabel>("Label5")->text(), QStringLiteral("Выберите нужный тест:"));
    QVERIFY(!child<QRadioButton>("RadioButton1")->isChecked());
    QVERIFY(!child<QRadioButton>("RadioButton2")->isChecked());
    auto *picker = child<QDateEdit>("DateTimePicker1");
    QCOMPARE(picker->date(), QDate(2000, 12, 30));
    QVERIFY(picker->calendarPopup());
    QCOMPARE(picker->text(), QStringLiteral("30.12.2000"));

    // Tab order: the three edits, the picker, the button, the two radio buttons.
    QApplication::setActiveWindow(form1.get());
    // Without an active window there is no focus widget, and the key presses below would have no
    // receiver.
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    child<QWidget>("Edit1")->setFocus();
    // Sends the key to whatever has the focus now, so successive calls walk from control to
    // control.
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget *focused = QApplication::focusWidget();
        // Qt's composite widgets give the focus to inner parts whose names start with qt_, such as
        // the picker's line edit; climbing to the parent finds the control the test knows by name.
        while (focused && focused->objectName().startsWith(QLatin1String("qt_")))
            focused = focused->parentWidget();
        return focused ? focused->objectName() : QString();
    };
    for (const char *next : { "Edit2", "Edit3", "DateTimePicker1", "Button1", "RadioButton1" })
        QCOMPARE(press(Qt::Key_Tab), QLatin1String(next));
    // Starts where the forward walk stopped, on the first radio button, and goes back three steps.
    for (const char *previous : { "Button1", "DateTimePicker1", "Edit3" })
        QCOMPARE(press(Qt::Key_Backtab), QLatin1String(previous));

    const auto *opening = form2->findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(opening->text(), QStringLiteral("Вероятность того, что  "));
    QCOMPARE(opening->font().pixelSize(), 24);
    QCOMPARE(opening->pos(), QPoint(8, 24));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->pos(), QPoint(8, 64));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label2"))->pos(), QPoint(8, 112));
}

void WindowsTest::missingInputsTurnTheirLabelsRed_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
    QTest::addColumn<bool>("testChosen");
    // Label names separated by spaces. Any of the four checked labels that is not listed must not
    // be red.
    QTest::addColumn<QString>("red");
    QTest::addColumn<QString>("focused"); // the first missing input, where the keyboard goes

    // Label4 is absent even here: it belongs to the date, and the picker has one from the start.
    QTest::newRow("all empty") << ""
                               << ""
                               << "" << false << "Label1 Label2 Label3 Label5"
                               << "Edit1";
    QTest::newRow("only the test missing") << "Петров"
                                           << "Иван"
                                           << "Сергеевич" << false << "Label5"
                                           << "RadioButton1";
    QTest::newRow("only the name missing") << "Петров"
                                           << ""
                                           << "Сергеевич" << true << "Label2"
                                           << "Edit2";
    QTest::newRow("surname and patronymic missing") << ""
                                                    << "Иван"
                                                    << "" << true << "Label1 Label3"
                                                    << "Edit1";
}

void WindowsTest::missingInputsTurnTheirLabelsRed()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patronymic);
    QFETCH(bool, testChosen);
    QFETCH(QString, red);

    // A first click with everything missing turns every label red; the one that counts then
    // shows each label's own state.
    QCOMPARE(click().seen, false);
    // The windows are new for each row and the first click changed no field, so there is nothing
    // to clear before typing.
    type("Edit1", surname);
    type("Edit2", name);
    type("Edit3", patronymic);
    if (testChosen)
        choose("RadioButton2");

    QFETCH(QString, focused);
    const Shown shown = click();
    QVERIFY2(!shown.seen, "an incomplete click showed a window");
    // Both directions are checked: a listed label has to be red, and one left out must have lost
    // the red of the first click.
    for (const char *label : { "Label1", "Label2", "Label3", "Label5" })
        QCOMPARE(isRed(label), red.split(' ').contains(QLatin1String(label)));
    QVERIFY(!isRed("Label4"));
    // Heard as well as seen: the keyboard on the first missing input, and each input says to
    // assistive technology whether it is missing; the radio buttons carry their question.
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(focused.toLatin1().constData()));
    // Asks the accessibility interface, which is what a screen reader would read out beside the
    // control's name.
    const auto description = [&](const char *input) {
        return QAccessible::queryAccessibleInterface(child<QWidget>(input))
            ->text(QAccessible::Description);
    };
    const std::pair<const char *, const char *> inputs[] = { { "Edit1", "Label1" },
                                                             { "Edit2", "Label2" },
                                                             { "Edit3", "Label3" } };
    // The expected description follows from the label's colour, which the loop above has already
    // compared with the row. The two signals therefore have to agree.
    for (const auto &[input, label] : inputs)
        QCOMPARE(description(input), isRed(label) ? QStringLiteral("не заполнено") : QString());
    // Both buttons answer one question, so both carry it, and both say that it is unanswered when
    // the label is red.
    for (const char *radio : { "RadioButton1", "RadioButton2" })
        QCOMPARE(description(radio),
                 isRed("Label5") ? QStringLiteral("Выберите нужный тест: не заполнено")
                                 : QStringLiteral("Выберите нужный тест:"));
    QVERIFY2(!QFile::exists(QStringLiteral("dat.tsx")), "an incomplete click touched the file");
}

void WindowsTest::aNewPersonIsDrawnAndAppended()
{
    // An old record for someone else, without a line break at its end. The new record must neither
    // run into it nor add a break that the file did not have.
    writeRecords("x y z 16:26:01 5");
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    const Shown shown = click();

    QVERIFY(shown.seen);
    QCOMPARE(shown.title, QStringLiteral("Вероятность"));
    QCOMPARE(shown.names, QStringLiteral("Петров Иван Сергеевич "));
    // The number is really drawn here, so the test checks its form and range, then uses it to work
    // out the file contents and the other verdict.
    static const QRegularExpression verdict(QStringLiteral("^гений (\\d{1,3})%$"));
    const auto match = verdict.match(shown.verdict);
    QVERIFY2(match.hasMatch(), qPrintable(shown.verdict));
    const int percent = match.captured(1).toInt();
    QVERIFY(percent >= 0 && percent <= 100);

    // The file ended without a line break and still does.
    QCOMPARE(records(),
             "x y z 16:26:01 5\r\n" + recordBytes(u"Петров Иван Сергеевич 16:26:01 ")
                 + QByteArray::number(percent));
    // Closing the result window emptied its names line.
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
    QVERIFY(!isRed("Label1"));

    // The same person again, with the other test: the complement, and the file stays as it is.
    const QByteArray before = records();
    choose("RadioButton2");
    // The two tests share one stored number. If 57 was drawn for the first, the second has to show
    // 43.
    QCOMPARE(click().verdict, QStringLiteral("дурак %1%").arg(100 - percent));
    QCOMPARE(records(), before);
}

void WindowsTest::aMissingFileShowsAnErrorAndNoResult()
{
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    QCOMPARE(shown.icon, QMessageBox::Critical);
    // The message names the full path in the system's own notation, so it is built from the
    // temporary folder of this run.
    const QString expected =
        QStringLiteral("Cannot open file \"%1\". ")
            .arg(QDir::toNativeSeparators(QDir(dir->path()).filePath("dat.tsx")));
    // The frame of the message as it always was, the system's reason and the button in Russian.
    QCOMPARE(shown.text, expected + QStringLiteral("Нет такого файла или каталога"));
    QCOMPARE(shown.informative,
             QStringLiteral("Программа хранит ответы в файле dat.tsx в папке, из которой её "
                            "запустили, и сама его не создаёт. Создайте в папке «%1» пустой файл "
                            "dat.tsx и нажмите «Тест» ещё раз.")
                 .arg(QDir::toNativeSeparators(dir->path())));
    QCOMPARE(shown.buttons, QStringList { QStringLiteral("ОК") });
    // The program reports the missing file and must not create it.
    QVERIFY(!QFile::exists(QStringLiteral("dat.tsx")));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
}

void WindowsTest::twoVerdictsInARowShowOnlyTheSecondNames()
{
    // An empty file is enough for the program to store a new person.
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QCOMPARE(click().names, QStringLiteral("Петров Иван Сергеевич "));
    // White space a person cannot see is taken off.
    enterPerson(QStringLiteral(" Ли"), QStringLiteral("Юн "), QStringLiteral("Ким"));
    // Escape closes the result window too, and the names line still empties.
    const Shown second = click([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QCOMPARE(second.names, QStringLiteral("Ли Юн Ким "));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
    // Starting from an empty file, each record ends with its own line break, so two breaks mean
    // that both people were stored.
    QCOMPARE(records().count("\r\n"), 2);
}

void WindowsTest::inputTheFileCannotCarryIsRefused_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
    QTest::addColumn<QString>("red");
    // A fragment that the message has to contain, not the whole text.
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("focus");

    const auto row = [](const char *what, const QString &surname, const QString &name,
                        const QString &patronymic, const char *red, const QString &says,
                        const char *focus) {
        QTest::newRow(what) << surname << name << patronymic << QString::fromLatin1(red) << says
                            << QString::fromLatin1(focus);
    };
    row("double surname", QStringLiteral("Римский Корсаков"), QStringLiteral("Николай"),
        QStringLiteral("Андреевич"), "Label1",
        QStringLiteral("«Фамилия» содержит пробел, а пробел в файле записей разделяет поля; "
                       "двойное имя пишется через дефис"),
        "Edit1");
    // Two fields are at fault, and one box names both, in the order of the fields. The letter in
    // the patronymic is the Latin U+00EB; the Cyrillic letter that looks the same does exist in
    // Windows-1251.
    row("outside Windows-1251", QStringLiteral("Müller"), QStringLiteral("Иван"),
        QStringLiteral("Zoë"), "Label1 Label3",
        QStringLiteral("«Фамилия» содержит знак «ü» (U+00FC), которого нет в кодировке "
                       "Windows-1251.\n«Отчество» содержит знак «ë» (U+00EB)"),
        "Edit1");
    row("tab in the name", QStringLiteral("Петров"), QStringLiteral("Ив\tан"),
        QStringLiteral("Сергеевич"), "Label2",
        QStringLiteral("«Имя» содержит управляющий символ U+0009"), "Edit2");
}

void WindowsTest::inputTheFileCannotCarryIsRefused()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patronymic);
    QFETCH(QString, red);
    QFETCH(QString, says);
    QFETCH(QString, focus);

    // A valid record is on file beforehand, so that the comparison at the end shows a refused
    // click leaves existing data alone.
    const QByteArray file = recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n");
    writeRecords(file);
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    // Pasted rather than typed: a tab key would move the focus instead.
    child<QLineEdit>("Edit1")->insert(surname);
    child<QLineEdit>("Edit2")->insert(name);
    child<QLineEdit>("Edit3")->insert(patronymic);
    choose("RadioButton1");

    // The error box has been recorded and closed by the time this returns, so what follows looks
    // at the main window as the person finds it afterwards.
    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    QVERIFY2(shown.text.contains(says), qPrintable(shown.text));
    for (const char *label : { "Label1", "Label2", "Label3" })
        QCOMPARE(isRed(label), red.split(' ').contains(QLatin1String(label)));
    QCOMPARE(records(), file);
    // The first field at fault has the focus, its text selected to be typed over.
    auto *atFault = child<QLineEdit>(qPrintable(focus));
    // The main window gets the focus back through events after the box has closed, so the
    // comparison is repeated for a while instead of being made once.
    QTRY_COMPARE(QApplication::focusWidget(), atFault);
    QCOMPARE(atFault->selectedText(), atFault->text());
}

void WindowsTest::aBusyLockEndsTheClickWithoutWriting()
{
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    // Stands in for another program by locking the same record file through an object of its own,
    // which keeps the lock while the click waits.
    records::RecordFile otherProgram(records::kRecordFile);
    (void)otherProgram.lock();
    // Long enough for the timers at 200 and 500 ms to fire while the click is still waiting.
    form1->setClickSettings(lockTimeout(std::chrono::milliseconds(1000)));
    // While the click waits for the lock, this thread's timers still run: look at the window.
    struct PaintCounter : QObject
    {
        int paints = 0;
        // Returning false lets the event go on to the window, so counting does not change how it
        // paints.
        bool eventFilter(QObject *, QEvent *event) override
        {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    form1->installEventFilter(&counter);
    // The values -1 mark that the timer has not run; the checks at the end fail on them, so a
    // click that never waited cannot pass.
    int cursorWhileWaiting = -1, paintsWhileWaiting = 0;
    qint64 secondClickMs = -1;
    QTimer::singleShot(200, form1.get(), [&] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        cursorWhileWaiting = cursor ? cursor->shape() : Qt::ArrowCursor;
        // Paints up to now are forgotten. The update asks for a new one, which can arrive by the
        // 500 ms mark only if the waiting click lets events through.
        counter.paints = 0;
        form1->update();
        // Clicks the button again while the first click is waiting. One that started a wait of its
        // own would take about 1000 ms, so coming back in under 200 shows that it was ignored.
        QElapsedTimer second;
        second.start();
        child<QPushButton>("Button1")->click();
        secondClickMs = second.elapsed();
    });
    QTimer::singleShot(500, form1.get(), [&] { paintsWhileWaiting = counter.paints; });
    // Both timers fire inside this call, which comes back once the lock has timed out and the
    // error box is closed.
    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    const QString lockFile = QDir(dir->path()).filePath(QStringLiteral("dat.tsx.lock"));
    // The placeholder stands twice in the text, and a single arg fills both places with the lock
    // file's path.
    QCOMPARE(shown.text,
             QStringLiteral("Блокировку файла записей держит другая программа: «%1». Новая "
                            "запись не сохранена. Повторите попытку, когда эта программа "
                            "завершится (узнать её можно командой «fuser -v %1»).")
                 .arg(lockFile));
    QCOMPARE(cursorWhileWaiting, int(Qt::WaitCursor));
    QVERIFY2(paintsWhileWaiting > 0, "the window did not repaint while waiting");
    QVERIFY2(secondClickMs >= 0 && secondClickMs < 200, "a second click started inside the first");
    QVERIFY2(!shown.waitCursor, "the wait cursor stayed over the error");
    QCOMPARE(records(), QByteArray());
}

void WindowsTest::bothWindowsCarryTheProgramsIcon()
{
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.verdictmachine.Test"));
    for (QWidget *window :
         { static_cast<QWidget *>(form1.get()), static_cast<QWidget *>(form2.get()) }) {
        for (const int size : { 16, 32, 64 }) {
            const QImage icon = window->windowIcon().pixmap(size).toImage();
            QCOMPARE(icon.width(), size);
            // The icon's blue face fills most of it.
            int blue = 0;
            // A contrast under 1.1 means practically the same colour as the face. At size 32 more
            // than 1024 / 8 = 128 such pixels are required.
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x)
                    blue += contrast(icon.pixelColor(x, y), QColor(0x34, 0x65, 0xa4)) < 1.1;
            }
            QVERIFY2(blue > size * size / 8, qPrintable(window->objectName()));
        }
    }
    // At the sizes of title bars and menus, the percent sign stands out whole from the face:
    // crisp white pixels, about a quarter of the icon.
    for (const int size : { 16, 24 }) {
        const QImage icon = form1->windowIcon().pixmap(size).toImage();
        int glyph = 0;
        // White makes a contrast of about 5.9 with this blue and black about 3.5, so the limit of
        // 4.5 picks the white pixels. At size 16 their number has to lie between 32 and 128 out of
        // 256.
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                glyph += contrast(icon.pixelColor(x, y), QColor(0x34, 0x65, 0xa4)) >= 4.5;
        }
        QVERIFY2(glyph >= size * size / 8 && glyph <= size * size / 2,
                 qPrintable(QStringLiteral("%1 px: %2 glyph pixels").arg(size).arg(glyph)));
    }
}

void WindowsTest::theEditMenusAreRussian()
{
    // Qt builds this menu anew for the caller, who owns it; the pointer deletes it at the end of
    // the test.
    const std::unique_ptr<QMenu> menu(child<QLineEdit>("Edit1")->createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        // A menu text can carry a mnemonic mark and, after a tab, its shortcut. Both are taken
        // off, because the letters in Ctrl+V would otherwise count as untranslated.
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&')).split(QLatin1Char('\t')).first();
    }
    for (const QString &text : texts) {
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        QVERIFY2(!text.contains(latin), qPrintable(text));
    }
    // An empty list would pass the loop above, so one known entry has to be there.
    QVERIFY(texts.contains(QStringLiteral("Вставить")));
}

void WindowsTest::datesTypeAsPeopleTypeThem_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");
    // The row for next year's two digits is computed from the current date, so it stays right as
    // the years pass.
    const int thisYear = QDate::currentDate().year();
    // Typed over the whole text selected (Ctrl+A) and from its start (Home); two-digit years.
    QTest::newRow("Ctrl+A, 22.11.1991") << int(ByCtrlA) << "22.11.1991" << QDate(1991, 11, 22);
    QTest::newRow("Home, 09.08.1977") << int(ByHome) << "09.08.1977" << QDate(1977, 8, 9);
    // Two digits mean the latest such year that is not in the future: 77 gives 1977, while 05 in
    // the next row gives 2005.
    QTest::newRow("Tab, 20.07.77") << int(ByTab) << "20.07.77" << QDate(1977, 7, 20);
    QTest::newRow("Ctrl+A, 01.02.05") << int(ByCtrlA) << "01.02.05" << QDate(2005, 2, 1);
    // One year ahead is the first that falls back a century. In 2025 the text would be 01.01.26
    // and the expected year 2025 + 1 - 100 = 1926. The padding keeps a year such as 07 at two
    // digits.
    QTest::newRow("Tab, next year's two digits")
        << int(ByTab)
        << QStringLiteral("01.01.%1").arg((thisYear + 1) % 100, 2, 10, QLatin1Char('0'))
        << QDate(thisYear + 1 - 100, 1, 1);
    // The same four spellings are tried after Tab and after a click: with dots, without any, and
    // with the day and month short or padded.
    for (const bool byClick : { false, true }) {
        const char *how = byClick ? "click, " : "Tab, ";
        const int way = byClick ? ByClick : ByTab;
        QTest::addRow("%s15.06.1985", how) << way << "15.06.1985" << QDate(1985, 6, 15);
        QTest::addRow("%s15061985", how) << way << "15061985" << QDate(1985, 6, 15);
        QTest::addRow("%s1.6.1985", how) << way << "1.6.1985" << QDate(1985, 6, 1);
        QTest::addRow("%s01.06.1985", how) << way << "01.06.1985" << QDate(1985, 6, 1);
    }
}

// Typed into the picker after Tab or after a click into the field, as people type dates; the
// verdict then still stores the picker's time of day.
void WindowsTest::datesTypeAsPeopleTypeThem()
{
    QFETCH(int, how);
    QFETCH(QString, typed);
    QFETCH(QDate, date);
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    auto *picker = child<QDateEdit>("DateTimePicker1");
    // The line edit inside the picker, where a person's click lands.
    auto *field = picker->findChild<QLineEdit *>();
    if (how == ByClick) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
    } else {
        // The patronymic comes just before the picker in the tab order, so one Tab enters the
        // picker as a person would.
        auto *patronymic = child<QLineEdit>("Edit3");
        patronymic->setFocus();
        QTest::keyClick(patronymic, Qt::Key_Tab);
    }
    // Work that the focus change has queued is done before the first digit is typed.
    QCoreApplication::processEvents();
    QVERIFY(picker->hasFocus());
    if (how == ByCtrlA)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    if (how == ByHome)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    // Leaving the field finishes the entry, so the date is read after this.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(picker->date(), date);
    QVERIFY(click().seen);
    // The time has to be a field of its own between spaces, unchanged by the date typed.
    QVERIFY2(records().contains(" 16:26:01 "), records().constData());
}

void WindowsTest::theMainWindowKeepsItsDesignedSize()
{
    const QSize designed(326, 277);
    QCOMPARE(form1->minimumSize(), designed);
    // Smaller than the minimum in both directions, so the window has to stop at its designed size.
    form1->resize(200, 150);
    QCOMPARE(form1->size(), designed);
    // Every control stays inside the window as painted.
    for (const char *name : { "Button1", "DateTimePicker1", "RadioButton2", "Edit3" })
        QVERIFY2(form1->rect().contains(child<QWidget>(name)->geometry()), name);
}

void WindowsTest::longNamesShowWhole_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
    // The first three rows are names that have to appear unshortened; the last two are too wide
    // for a screen and have to be cut.
    QTest::newRow("Кузнецова") << "Кузнецова"
                               << "Екатерина"
                               << "Александровна";
    QTest::newRow("Константинопольский") << "Константинопольский"
                                         << "Александр"
                                         << "Вячеславович";
    QTest::newRow("Римская-Корсакова") << "Римская-Корсакова"
                                       << "Надежда"
                                       << "Николаевна";
    QTest::newRow("wider than the screen") << QString(60, QChar(0x0416)) << "Иван"
                                           << "Сергеевич";
    QTest::newRow("all three wider than the screen")
        << QString(50, QChar(0x0416)) << QString(50, QChar(0x0418)) << QString(50, QChar(0x041E));
}

// Every line of the verdict shows whole inside its window, as painted; a line wider than the
// screen loses its middle, never its end.
void WindowsTest::longNamesShowWhole()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patronymic);
    writeRecords(QByteArray());
    enterPerson(surname, name, patronymic);
    QImage picture;
    QRect window;
    QRect screen;
    QList<QRect> labels;
    QString namesShown;
    // The callback only gathers; the checks come after the click. A failed QVERIFY in here would
    // leave the callback before close(), and the modal window would stay open.
    click([&](QWidget *modal) {
        picture = modal->grab().toImage();
        window = modal->geometry();
        screen = modal->screen()->availableGeometry();
        for (const char *label : { "Label1", "Label3", "Label2" })
            labels << modal->findChild<QLabel *>(QLatin1String(label))->geometry();
        namesShown = modal->findChild<QLabel *>(QStringLiteral("Label3"))->text();
        modal->close();
    });
    QVERIFY(!picture.isNull());
    // 471 by 195 is the smallest the window may be; longer names may make it larger, up to the
    // screen.
    QVERIFY2(window.width() >= 471 && window.height() >= 195, qPrintable(QDebug::toString(window)));
    QVERIFY(screen.contains(window));
    for (const QRect &label : labels)
        QVERIFY2(label.right() < window.width(), qPrintable(QDebug::toString(label)));
    // Text cut by the window's edge would leave ink in its last columns.
    QVERIFY2(ink(picture).right() < picture.width() - 4,
             qPrintable(QDebug::toString(ink(picture))));
    // The names line ends with a space, as the window writes it.
    const QString names = surname + ' ' + name + ' ' + patronymic + ' ';
    // The longest surname of the ordinary rows has 19 letters and the artificial ones have 50 and
    // 60, so 40 separates names shown whole from shortened ones.
    if (surname.size() < 40) {
        QCOMPARE(namesShown, names);
    } else {
        // Each name shortened on its own: every one shows its start, a short one whole.
        QVERIFY2(namesShown.contains(QChar(0x2026)), qPrintable(namesShown));
        // The space at the end of the line would give an empty fourth part, so empty parts are
        // skipped.
        const QStringList shown = namesShown.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(shown.size(), 3);
        const QString typed[] = { surname, name, patronymic };
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(shown[i].startsWith(typed[i].left(3)), qPrintable(namesShown));
            // In the row with one long surname the other two names have 4 and 9 letters, and they
            // must not be shortened along with it.
            if (typed[i].size() < 15)
                QCOMPARE(shown[i], typed[i]);
        }
    }
}

void WindowsTest::theSurnameHasTheFocusAtStart()
{
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("Edit1"));
}

void WindowsTest::enterRunsTheTestAndClosesTheResult_data()
{
    QTest::addColumn<int>("closeKey");
    // Return is the key of the main block and Enter the one on the number pad; Qt reports them as
    // different keys.
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void WindowsTest::enterRunsTheTestAndClosesTheResult()
{
    QFETCH(int, closeKey);
    // With the person already on file the verdict is known beforehand, 57%, and no number is
    // drawn.
    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    auto *patronymic = child<QLineEdit>("Edit3");
    patronymic->setFocus();

    bool stillOpen = false;
    // Armed by hand because the click helper uses the mouse, while this test is started from the
    // keyboard. The window's state is read right after the key, still inside its event loop.
    NextModal modal([&](QWidget *window) {
        QTest::keyClick(window, Qt::Key(closeKey));
        stillOpen = window->isVisible();
    });
    QTest::keyClick(patronymic, Qt::Key_Return);

    QVERIFY(modal.shown.seen);
    QCOMPARE(modal.shown.verdict, QStringLiteral("гений 57%"));
    QVERIFY2(!stillOpen, "the key did not close the result window");
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
    // Closing the result must put the person back in the field they came from, which happens
    // through events and is therefore retried.
    QTRY_COMPARE(QApplication::focusWidget(), patronymic);

    // Enter on the picker and on a radio button runs the test too.
    for (const char *input : { "DateTimePicker1", "RadioButton1" }) {
        // A new watcher for each key press, since one stops polling after its first window.
        NextModal again;
        QTest::keyClick(child<QWidget>(input), Qt::Key_Return);
        QVERIFY2(again.shown.seen, input);
    }
}

void WindowsTest::screenReadersGetTheLabelsAndTheVerdict()
{
    // A widget without an accessibility interface gives an empty name, which then fails the
    // comparison.
    const auto name = [](QWidget *widget) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    const std::pair<const char *, const char *> inputs[] = {
        { "Edit1", "Label1" },
        { "Edit2", "Label2" },
        { "Edit3", "Label3" },
        { "DateTimePicker1", "Label4" },
    };
    // Qt takes a field's accessible name from the label whose buddy it is, so both the link and
    // the resulting name are checked.
    for (const auto &[input, label] : inputs) {
        QCOMPARE(child<QLabel>(label)->buddy(), child<QWidget>(input));
        QCOMPARE(name(child<QWidget>(input)), child<QLabel>(label)->text());
    }
    QCOMPARE(name(child<QWidget>("RadioButton1")), QStringLiteral("Гений"));
    QCOMPARE(name(child<QWidget>("Button1")), QStringLiteral("Тест"));

    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QString description;
    click([&](QWidget *window) {
        // The result window offers its three lines as one sentence, so a screen reader does not
        // have to gather them from separate labels.
        description = QAccessible::queryAccessibleInterface(window)->text(QAccessible::Description);
        window->close();
    });
    QCOMPARE(description, QStringLiteral("Вероятность того, что Петров Иван Сергеевич гений 57%"));
}

void WindowsTest::ctrlCCopiesTheVerdictAsOneLine()
{
    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"),
                "RadioButton2");
    // Emptied first, so that text left from before cannot pass for the copied verdict.
    QGuiApplication::clipboard()->clear();
    QStringList menu;
    bool active = false;
    click([&](QWidget *window) {
        // A shortcut reaches the active window only; a person presses it once the window is.
        active = QTest::qWaitForWindowActive(window);
        // Sent from inside the callback, as the window takes the shortcut only while it is open.
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        for (const QAction *action : window->actions())
            menu << action->text();
        window->close();
    });
    QVERIFY(active);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Вероятность того, что Петров Иван Сергеевич дурак 43%"));
    // Under this policy the window's own actions are its context menu, so the list gathered above
    // is what a right click offers.
    QCOMPARE(form2->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(menu, QStringList { QStringLiteral("Копировать") });
}

void WindowsTest::aDarkPaletteKeepsTheWindowsReadable()
{
    // The palette belongs to the application, which the tests share, so it is put back at the end.
    const QPalette original = QApplication::palette();
    const QPalette dark = darkPalette();
    QApplication::setPalette(dark);
    QCoreApplication::processEvents(); // the change reaches the widgets as posted events

    click(); // everything missing: the four labels turn red
    type("Edit1", QStringLiteral("Петров"));
    click(); // the surname is there now: its label goes back to normal

    // Measured on what is painted: the dark face behind the labels, light text on it.
    for (const char *label : { "Label1", "Label4" }) {
        const QImage shown = painted(child<QLabel>(label));
        // The labels have to stand on the Button shade, not on the slightly darker Window one.
        QCOMPARE(background(shown), dark.color(QPalette::Button));
        QVERIFY2(textContrast(shown) >= 4.5, label);
        QCOMPARE(redPixels(shown), 0);
    }
    // The missing name's label: red, and readable on the dark face.
    const QImage missing = painted(child<QLabel>("Label2"));
    // 4.5 is the contrast WCAG asks for normal text.
    QVERIFY2(textContrast(missing) >= 4.5, qPrintable(QString::number(textContrast(missing))));
    // Redness is measured as the lead over the other channels, because a red that is readable on a
    // dark face is a lighter one. (255, 120, 120) leads by 135, yet redPixels would not count it.
    QVERIFY2(textColour(missing).red()
                     - std::max(textColour(missing).green(), textColour(missing).blue())
                 >= 100,
             qPrintable(textColour(missing).name()));
    // Filled in directly and measured without opening the window, as closing a shown verdict would
    // empty the line again.
    form2->setNamesLine(QStringLiteral("Петров Иван Сергеевич "));
    for (const char *label : { "Label1", "Label3" }) {
        const QImage shown = painted(form2->findChild<QLabel *>(QLatin1String(label)));
        QCOMPARE(background(shown), dark.color(QPalette::Button));
        QVERIFY2(textContrast(shown) >= 4.5, label);
    }
    QApplication::setPalette(original);
}

// The tests defined below this line run too, because their slots are declared in the class.
QTEST_MAIN(WindowsTest)
// Each window at its designed place where it fits, else moved whole onto the screen (run once
// more at scale factor 2, where the screen is too small for the designed places); the verdict
// back at its place after a long name moved it.
void WindowsTest::bothWindowsStandWholeOnTheScreen()
{
    // The area without taskbars and panels, in which the windows have to fit.
    const QRect screen = form1->screen()->availableGeometry();
    // Along each axis: at the designed place where the whole window fits there, else inside the
    // screen where it can be, else from the screen's start.
    const auto placed = [&](QWidget *window, QPoint designed) {
        // The frame counts as well, since a title bar off the screen would leave the window hard
        // to move.
        const QRect outer = window->frameGeometry();
        // For example, a window 334 wide wanted at 247 ends at 581. On a screen 800 wide it has to
        // stand at exactly 247, on one 500 wide anywhere inside, and on one 300 wide at the left
        // edge.
        const auto axis = [](int at, int size, int want, int start, int length) {
            if (want >= start && want + size <= start + length)
                return at == want;
            return size <= length ? at >= start && at + size <= start + length : at == start;
        };
        return axis(outer.x(), outer.width(), designed.x(), screen.x(), screen.width())
            && axis(outer.y(), outer.height(), designed.y(), screen.y(), screen.height());
    };
    QVERIFY2(placed(form1.get(), QPoint(247, 96)),
             qPrintable(QDebug::toString(form1->frameGeometry()) + QDebug::toString(screen)));
    writeRecords(QByteArray());
    QList<bool> verdicts;
    // The order matters: the long surname widens the window and may move it, and the short one
    // then has to find it back at its designed place.
    for (const QString &surname : { QString(40, QChar(0x0416)), QStringLiteral("Ли") }) {
        enterPerson(surname, QStringLiteral("Юн"), QStringLiteral("Ким"));
        click([&](QWidget *modal) {
            // The answer is kept for a comparison after both clicks, so the window is closed in
            // either case.
            verdicts << placed(modal, QPoint(265, 232));
            modal->close();
        });
    }
    QCOMPARE(verdicts, (QList<bool> { true, true }));
}

void WindowsTest::theKeyboardFocusCanBeSeen_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

// Reached with Tab, the test button and the first radio button show it: enough pixels change,
// and they stand out from the face behind them.
void WindowsTest::theKeyboardFocusCanBeSeen()
{
    QFETCH(bool, dark);
    const QPalette original = QApplication::palette();
    if (dark) {
        QApplication::setPalette(darkPalette());
        QCoreApplication::processEvents();
    }
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    for (const char *name : { "Button1", "RadioButton1" }) {
        auto *target = child<QWidget>(name);
        // Each round starts from the first edit, so the picture without focus is taken while the
        // target really lacks it.
        child<QWidget>("Edit1")->setFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = painted(target);
        // The button is four Tabs away and the first radio button five. The limit of six ends the
        // loop if the target is never reached, and the comparison below then fails.
        for (int i = 0; i < 6 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QCoreApplication::processEvents();
        const QImage focused = painted(target);
        // Taken from the picture without focus, so that the focus mark cannot influence what
        // counts as the face.
        const QColor behind = background(unfocused);
        int changed = 0;
        double strongest = 1;
        // Both pictures show the same widget at the same size, so pixels at equal places can be
        // compared. Unchanged ones are skipped, which leaves what the focus added or removed.
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) {
                if (focused.pixel(x, y) == unfocused.pixel(x, y))
                    continue;
                ++changed;
                strongest = std::max(strongest, contrast(focused.pixelColor(x, y), behind));
            }
        }
        QVERIFY2(changed > 100, qPrintable(QStringLiteral("%1: %2 pixels").arg(name).arg(changed)));
        // A ratio of 3 to 1 is what WCAG asks of visible parts other than text. The check above
        // adds that the mark must not be a mere dot or two.
        QVERIFY2(strongest >= 3, qPrintable(QStringLiteral("%1: %2:1").arg(name).arg(strongest)));
    }
    QApplication::setPalette(original);
}

// 31 February is not made the 28th: the picker keeps its last good date, and the field shows
// what was typed, in red, until the person comes back to it.
void WindowsTest::aDateThatDoesNotExistIsRefusedVisibly()
{
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    auto *picker = child<QDateEdit>("DateTimePicker1");
    auto *field = picker->findChild<QLineEdit *>();
    child<QLineEdit>("Edit3")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(picker->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("31.02.1990"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // 30.12.2000 is the date the picker starts with, and this test has entered no valid one since.
    QCOMPARE(picker->date(), QDate(2000, 12, 30));
    // Retried because the refused text may be put back through events after the focus has moved
    // on.
    QTRY_COMPARE(field->text(), QStringLiteral("31.02.1990"));
    QVERIFY2(redPixels(painted(picker)) > 5, "the refused date is not shown in red");
    QVERIFY(picker->toolTip().contains(QStringLiteral("Такой даты нет: 31.02.1990")));
    // The click uses the last good date, and coming back shows it again.
    QVERIFY(click().seen);
    // Returning to the field ends the refusal: the last good date replaces the typed text, and the
    // red has to go with it.
    picker->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(field->text(), QStringLiteral("30.12.2000"));
    QCOMPARE(redPixels(painted(picker)), 0);
}

#include "windows_test.moc"

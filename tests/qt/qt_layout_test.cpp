// How the two windows look and stand on the screen: the designed layout and
// sizes, the icon, long names, a dark theme, the keyboard focus that can be seen.
#include "qt_window_fixture.h"

#include <QApplication>
#include <QDateEdit>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

class LayoutTest : public WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void layoutIsAsDesigned();
    void bothWindowsCarryTheProgramsIcon();
    void theMainWindowKeepsItsDesignedSize();
    void everyLabelFitsItsPlace();
    void longNamesShowWhole_data();
    void longNamesShowWhole();
    void aDarkPaletteKeepsTheWindowsReadable();
    void bothWindowsStandWholeOnTheScreen();
    void theKeyboardFocusCanBeSeen_data();
    void theKeyboardFocusCanBeSeen();
};

// Each prompt's text, as the stand-in face sets it, stays over its own input (the left column)
// or inside the window with the date picker's right margin (the right column): a wider face
// would run the left prompts into the right column and the right ones towards the edge.
void LayoutTest::everyLabelFitsItsPlace()
{
    for (const auto &[label, under] : { std::pair { "Label1", "Edit1" },
                                        { "Label2", "Edit2" },
                                        { "Label3", "Edit3" },
                                        { "Label4", "DateTimePicker1" },
                                        { "Label5", "DateTimePicker1" } }) {
        const QLabel *prompt = child<QLabel>(label);
        const int right =
            prompt->x() + QFontMetrics(prompt->font()).horizontalAdvance(prompt->text());
        const QRect input = child<QWidget>(under)->geometry();
        QVERIFY2(right <= input.x() + input.width() && right <= form1->width() - 10,
                 qPrintable(QStringLiteral("%1 «%2» ends at %3, its input %4 at %5, in the font %6")
                                .arg(label, prompt->text())
                                .arg(right)
                                .arg(under)
                                .arg(input.x() + input.width())
                                .arg(QFontInfo(prompt->font()).family())));
    }
}

void LayoutTest::layoutIsAsDesigned()
{
    QCOMPARE(QApplication::applicationName(), QStringLiteral("Test"));
    QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
    QCOMPARE(form1->windowTitle(), QStringLiteral("Тестирование"));
    QCOMPARE(form1->pos(), QPoint(247, 96));
    QCOMPARE(form1->font().pixelSize(), 11);
    QCOMPARE(form2->windowTitle(), QStringLiteral("Вероятность"));
    QVERIFY(!form2->isVisible());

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
        const QImage shown = painted(widget);
        return ink(shown.copy(shown.rect().adjusted(inset, inset, -inset, -inset))).height();
    };
    const int big = textHeight(button, 8);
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
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    child<QWidget>("Edit1")->setFocus();
    const auto press = [](Qt::Key key) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QWidget *focused = QApplication::focusWidget();
        while (focused && focused->objectName().startsWith(QLatin1String("qt_")))
            focused = focused->parentWidget();
        return focused ? focused->objectName() : QString();
    };
    for (const char *next : { "Edit2", "Edit3", "DateTimePicker1", "Button1", "RadioButton1" })
        QCOMPARE(press(Qt::Key_Tab), QLatin1String(next));
    for (const char *previous : { "Button1", "DateTimePicker1", "Edit3" })
        QCOMPARE(press(Qt::Key_Backtab), QLatin1String(previous));

    const auto *opening = form2->findChild<QLabel *>(QStringLiteral("Label1"));
    QCOMPARE(opening->text(), QStringLiteral("Вероятность того, что  "));
    QCOMPARE(opening->font().pixelSize(), 24);
    QCOMPARE(opening->pos(), QPoint(8, 24));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->pos(), QPoint(8, 64));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label2"))->pos(), QPoint(8, 112));
}

void LayoutTest::bothWindowsCarryTheProgramsIcon()
{
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.verdictmachine.Test"));
    for (QWidget *window :
         { static_cast<QWidget *>(form1.get()), static_cast<QWidget *>(form2.get()) }) {
        for (const int size : { 16, 32, 64 }) {
            const QImage icon = window->windowIcon().pixmap(size).toImage();
            QCOMPARE(icon.width(), size);
            // The icon's blue face fills most of it.
            int blue = 0;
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
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x)
                glyph += contrast(icon.pixelColor(x, y), QColor(0x34, 0x65, 0xa4)) >= 4.5;
        }
        QVERIFY2(glyph >= size * size / 8 && glyph <= size * size / 2,
                 qPrintable(QStringLiteral("%1 px: %2 glyph pixels").arg(size).arg(glyph)));
    }
}

void LayoutTest::theMainWindowKeepsItsDesignedSize()
{
    const QSize designed(326, 277);
    QCOMPARE(form1->minimumSize(), designed);
    form1->resize(200, 150);
    QCOMPARE(form1->size(), designed);
    // Every control stays inside the window as painted.
    for (const char *name : { "Button1", "DateTimePicker1", "RadioButton2", "Edit3" })
        QVERIFY2(form1->rect().contains(child<QWidget>(name)->geometry()), name);
}

void LayoutTest::longNamesShowWhole_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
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
void LayoutTest::longNamesShowWhole()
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
    QString namesHeard;
    click([&](QWidget *modal) {
        picture = modal->grab().toImage();
        window = modal->geometry();
        screen = modal->screen()->availableGeometry();
        for (const char *label : { "Label1", "Label3", "Label2" })
            labels << modal->findChild<QLabel *>(QLatin1String(label))->geometry();
        namesShown = modal->findChild<QLabel *>(QStringLiteral("Label3"))->text();
        namesHeard = modal->findChild<QLabel *>(QStringLiteral("Label3"))->accessibleName();
        modal->close();
    });
    QVERIFY(!picture.isNull());
    QVERIFY2(window.width() >= 471 && window.height() >= 195, qPrintable(QDebug::toString(window)));
    QVERIFY(screen.contains(window));
    for (const QRect &label : labels)
        QVERIFY2(label.right() < window.width(), qPrintable(QDebug::toString(label)));
    // Text cut by the window's edge would leave ink in its last columns.
    QVERIFY2(ink(picture).right() < picture.width() - 4,
             qPrintable(QDebug::toString(ink(picture))));
    const QString names = surname + ' ' + name + ' ' + patronymic + ' ';
    // Shortened or not, screen readers are given the names whole (without the trailing space).
    QCOMPARE(namesHeard, names.simplified());
    if (surname.size() < 40) {
        QCOMPARE(namesShown, names);
    } else {
        // Each name shortened on its own: every one shows its start, a short one whole.
        QVERIFY2(namesShown.contains(QChar(0x2026)), qPrintable(namesShown));
        const QStringList shown = namesShown.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QCOMPARE(shown.size(), 3);
        const QString typed[] = { surname, name, patronymic };
        for (int i = 0; i < 3; ++i) {
            QVERIFY2(shown[i].startsWith(typed[i].left(3)), qPrintable(namesShown));
            if (typed[i].size() < 15)
                QCOMPARE(shown[i], typed[i]);
        }
    }
}

void LayoutTest::aDarkPaletteKeepsTheWindowsReadable()
{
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
        QCOMPARE(background(shown), dark.color(QPalette::Button));
        QVERIFY2(textContrast(shown) >= 4.5, label);
        QCOMPARE(redPixels(shown), 0);
    }
    // The missing name's label: red, and readable on the dark face.
    const QImage missing = painted(child<QLabel>("Label2"));
    QVERIFY2(textContrast(missing) >= 4.5, qPrintable(QString::number(textContrast(missing))));
    QVERIFY2(textColour(missing).red()
                     - std::max(textColour(missing).green(), textColour(missing).blue())
                 >= 100,
             qPrintable(textColour(missing).name()));
    form2->setNamesLine(QStringLiteral("Петров Иван Сергеевич "));
    for (const char *label : { "Label1", "Label3" }) {
        const QImage shown = painted(form2->findChild<QLabel *>(QLatin1String(label)));
        QCOMPARE(background(shown), dark.color(QPalette::Button));
        QVERIFY2(textContrast(shown) >= 4.5, label);
    }
    QApplication::setPalette(original);
}

// Each window at its designed place where it fits, else moved whole onto the screen (run once
// more at scale factor 2, where the screen is too small for the designed places); the verdict
// back at its place after a long name moved it.
void LayoutTest::bothWindowsStandWholeOnTheScreen()
{
    const QRect screen = form1->screen()->availableGeometry();
    // Along each axis: at the designed place where the whole window fits there, else inside the
    // screen where it can be, else from the screen's start.
    const auto placed = [&](QWidget *window, QPoint designed) {
        const QRect outer = window->frameGeometry();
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
    for (const QString &surname : { QString(40, QChar(0x0416)), QStringLiteral("Ли") }) {
        enterPerson(surname, QStringLiteral("Юн"), QStringLiteral("Ким"));
        click([&](QWidget *modal) {
            verdicts << placed(modal, QPoint(265, 232));
            modal->close();
        });
    }
    QCOMPARE(verdicts, (QList<bool> { true, true }));
}

void LayoutTest::theKeyboardFocusCanBeSeen_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light palette") << false;
    QTest::newRow("dark palette") << true;
}

// Reached with Tab, the test button and the first radio button show it: enough pixels change,
// and they stand out from the face behind them.
void LayoutTest::theKeyboardFocusCanBeSeen()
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
        child<QWidget>("Edit1")->setFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = painted(target);
        for (int i = 0; i < 6 && QApplication::focusWidget() != target; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), target);
        QCoreApplication::processEvents();
        const QImage focused = painted(target);
        const QColor behind = background(unfocused);
        int changed = 0;
        double strongest = 1;
        for (int y = 0; y < focused.height(); ++y) {
            for (int x = 0; x < focused.width(); ++x) {
                if (focused.pixel(x, y) == unfocused.pixel(x, y))
                    continue;
                ++changed;
                strongest = std::max(strongest, contrast(focused.pixelColor(x, y), behind));
            }
        }
        QVERIFY2(changed > 100, qPrintable(QStringLiteral("%1: %2 pixels").arg(name).arg(changed)));
        QVERIFY2(strongest >= 3, qPrintable(QStringLiteral("%1: %2:1").arg(name).arg(strongest)));
    }
    QApplication::setPalette(original);
}

QTEST_MAIN(LayoutTest)
#include "qt_layout_test.moc"

// The windows from the keyboard: the focus at start, Enter and Esc, Ctrl+C, the
// edit menus, and dates typed as people type them.
#include "qt_window_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

class KeyboardTest : public WindowFixture
{
    Q_OBJECT

    // Петров Иван Сергеевич typed in, with the main window active and no records yet.
    void enterPetrov();

private Q_SLOTS:
    void theSurnameHasTheFocusAtStart();
    void enterRunsTheTestAndClosesTheResult_data();
    void enterRunsTheTestAndClosesTheResult();
    void ctrlCCopiesTheVerdictAsOneLine();
    void theEditMenusAreRussian();
    void datesTypeAsPeopleTypeThem_data();
    void datesTypeAsPeopleTypeThem();
    void aDateThatDoesNotExistIsRefusedVisibly();
};

void KeyboardTest::theSurnameHasTheFocusAtStart()
{
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    QCOMPARE(QApplication::focusWidget(), child<QWidget>("Edit1"));
}

void KeyboardTest::enterRunsTheTestAndClosesTheResult_data()
{
    QTest::addColumn<int>("closeKey");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void KeyboardTest::enterRunsTheTestAndClosesTheResult()
{
    QFETCH(int, closeKey);
    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    auto *patronymic = child<QLineEdit>("Edit3");
    patronymic->setFocus();

    bool stillOpen = false;
    NextModal modal([&](QWidget *window) {
        QTest::keyClick(window, Qt::Key(closeKey));
        stillOpen = window->isVisible();
    });
    QTest::keyClick(patronymic, Qt::Key_Return);

    QVERIFY(modal.shown.seen);
    QCOMPARE(modal.shown.verdict, QStringLiteral("гений 57%"));
    QVERIFY2(!stillOpen, "the key did not close the result window");
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
    QTRY_COMPARE(QApplication::focusWidget(), patronymic);

    // Enter on the picker and on a radio button runs the test too.
    for (const char *input : { "DateTimePicker1", "RadioButton1" }) {
        NextModal again;
        QTest::keyClick(child<QWidget>(input), Qt::Key_Return);
        QVERIFY2(again.shown.seen, input);
    }
}

void KeyboardTest::ctrlCCopiesTheVerdictAsOneLine()
{
    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"),
                "RadioButton2");
    QGuiApplication::clipboard()->clear();
    QStringList menu;
    bool active = false;
    click([&](QWidget *window) {
        // A shortcut reaches the active window only; a person presses it once the window is.
        active = QTest::qWaitForWindowActive(window);
        QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
        for (const QAction *action : window->actions())
            menu << action->text();
        window->close();
    });
    QVERIFY(active);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Вероятность того, что Петров Иван Сергеевич дурак 43%"));
    QCOMPARE(form2->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(menu, QStringList { QStringLiteral("Копировать") });
}

void KeyboardTest::theEditMenusAreRussian()
{
    const std::unique_ptr<QMenu> menu(child<QLineEdit>("Edit1")->createStandardContextMenu());
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text().remove(QLatin1Char('&')).split(QLatin1Char('\t')).first();
    }
    for (const QString &text : texts) {
        static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
        QVERIFY2(!text.contains(latin), qPrintable(text));
    }
    QVERIFY(texts.contains(QStringLiteral("Вставить")));
}

void KeyboardTest::datesTypeAsPeopleTypeThem_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");
    const int thisYear = QDate::currentDate().year();
    // Typed over the whole text selected (Ctrl+A) and from its start (Home); two-digit years.
    QTest::newRow("Ctrl+A, 22.11.1991") << int(ByCtrlA) << "22.11.1991" << QDate(1991, 11, 22);
    QTest::newRow("Home, 09.08.1977") << int(ByHome) << "09.08.1977" << QDate(1977, 8, 9);
    QTest::newRow("Tab, 20.07.77") << int(ByTab) << "20.07.77" << QDate(1977, 7, 20);
    QTest::newRow("Ctrl+A, 01.02.05") << int(ByCtrlA) << "01.02.05" << QDate(2005, 2, 1);
    QTest::newRow("Tab, next year's two digits")
        << int(ByTab)
        << QStringLiteral("01.01.%1").arg((thisYear + 1) % 100, 2, 10, QLatin1Char('0'))
        << QDate(thisYear + 1 - 100, 1, 1);
    for (const bool byClick : { false, true }) {
        const char *how = byClick ? "click, " : "Tab, ";
        const int way = byClick ? ByClick : ByTab;
        QTest::addRow("%s15.06.1985", how) << way << "15.06.1985" << QDate(1985, 6, 15);
        QTest::addRow("%s15061985", how) << way << "15061985" << QDate(1985, 6, 15);
        QTest::addRow("%s1.6.1985", how) << way << "1.6.1985" << QDate(1985, 6, 1);
        QTest::addRow("%s01.06.1985", how) << way << "01.06.1985" << QDate(1985, 6, 1);
    }
}

void KeyboardTest::enterPetrov()
{
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
}

// Typed into the picker after Tab or after a click into the field, as people type dates; the
// verdict then still stores the picker's time of day.
void KeyboardTest::datesTypeAsPeopleTypeThem()
{
    QFETCH(int, how);
    QFETCH(QString, typed);
    QFETCH(QDate, date);
    enterPetrov();
    auto *picker = child<QDateEdit>("DateTimePicker1");
    auto *field = picker->findChild<QLineEdit *>();
    if (how == ByClick) {
        QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(4, field->height() / 2));
    } else {
        auto *patronymic = child<QLineEdit>("Edit3");
        patronymic->setFocus();
        QTest::keyClick(patronymic, Qt::Key_Tab);
    }
    QCoreApplication::processEvents();
    QVERIFY(picker->hasFocus());
    if (how == ByCtrlA)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    if (how == ByHome)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Home);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(picker->date(), date);
    QVERIFY(click().seen);
    QVERIFY2(records().contains(" 16:26:01 "), records().constData());
}

// 31 February is not made the 28th: the picker keeps its last good date, and the field shows
// what was typed, in red, until the person comes back to it.
void KeyboardTest::aDateThatDoesNotExistIsRefusedVisibly()
{
    enterPetrov();
    auto *picker = child<QDateEdit>("DateTimePicker1");
    auto *field = picker->findChild<QLineEdit *>();
    child<QLineEdit>("Edit3")->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(picker->hasFocus());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("31.02.1990"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(picker->date(), QDate(2000, 12, 30));
    QTRY_COMPARE(field->text(), QStringLiteral("31.02.1990"));
    QVERIFY2(redPixels(painted(picker)) > 5, "the refused date is not shown in red");
    QVERIFY(picker->toolTip().contains(QStringLiteral("Такой даты нет: 31.02.1990")));
    // The click uses the last good date, and coming back shows it again.
    QVERIFY(click().seen);
    picker->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(field->text(), QStringLiteral("30.12.2000"));
    QCOMPARE(redPixels(painted(picker)), 0);
}

QTEST_MAIN(KeyboardTest)
#include "qt_keyboard_test.moc"

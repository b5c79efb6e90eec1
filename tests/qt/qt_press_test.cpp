// What a press of "Тест" shows and writes: red labels, the verdict, the error
// boxes, a refused name, a busy lock.
#include "qt_window_fixture.h"

#include "records/percent.h"
#include "records/record_file.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Each test fills in the main window as a person would, presses the button through click(), and
// then checks two things: the Shown that comes back, which describes any window that opened, and
// the bytes of dat.tsx read through records(). The file's state beforehand is part of each case.
// writeRecords puts a file there, even an empty one, while the tests of missing input and of a
// missing file leave it out on purpose. QtTest runs a slot that has a _data partner once per row.
// The tests pass through one fixture, whose form1 takes the input and whose form2 shows the
// verdict.
class PressTest : public WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void missingInputsTurnTheirLabelsRed_data();
    void missingInputsTurnTheirLabelsRed();
    void aNewPersonIsDrawnAndAppended();
    void aMissingFileShowsAnErrorAndNoResult();
    void twoVerdictsInARowShowOnlyTheSecondNames();
    void inputTheFileCannotCarryIsRefused_data();
    void inputTheFileCannotCarryIsRefused();
    void aBusyLockEndsTheClickWithoutWriting();
};

// Label5 stands for the choice between the two radio buttons, so a row without a chosen test lists
// it like an empty edit.
void PressTest::missingInputsTurnTheirLabelsRed_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
    QTest::addColumn<bool>("testChosen");
    // Object names parted by single spaces; the test splits on the space and compares whole names,
    // so a doubled space or another spelling would quietly match no label.
    QTest::addColumn<QString>("red");
    QTest::addColumn<QString>("focused"); // the first missing input, where the keyboard goes

    QTest::newRow("all empty") << ""
                               << ""
                               << "" << false << "Label1 Label2 Label3 Label5"
                               << "Edit1";
    // With all three names present the keyboard goes to the first radio button, although neither
    // is chosen.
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

// Presses twice without ever writing a file: first with everything missing, then with the row's
// input, so a label has to lose its red as well as gain it.
void PressTest::missingInputsTurnTheirLabelsRed()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patronymic);
    QFETCH(bool, testChosen);
    QFETCH(QString, red);

    // A first click with everything missing turns every label red; the one that counts then
    // shows each label's own state.
    QCOMPARE(click().seen, false);
    type("Edit1", surname);
    type("Edit2", name);
    type("Edit3", patronymic);
    if (testChosen)
        choose("RadioButton2");

    QFETCH(QString, focused);
    const Shown shown = click();
    QVERIFY2(!shown.seen, "an incomplete click showed a window");
    // Compared in both directions: in the row "only the name missing" Label2 must be red, and
    // Label1, Label3 and Label5 must have lost the red of the first click.
    for (const char *label : { "Label1", "Label2", "Label3", "Label5" })
        QCOMPARE(isRed(label), red.split(' ').contains(QLatin1String(label)));
    // The date picker holds a date from the start, so its label has nothing to report.
    QVERIFY(!isRed("Label4"));
    // Heard as well as seen: the keyboard on the first missing input, and each input says to
    // assistive technology whether it is missing.
    QCOMPARE(QApplication::focusWidget(), child<QWidget>(focused.toLatin1().constData()));
    const auto description = [&](const char *input) {
        return QAccessible::queryAccessibleInterface(child<QWidget>(input))
            ->text(QAccessible::Description);
    };
    const std::pair<const char *, const char *> inputs[] = { { "Edit1", "Label1" },
                                                             { "Edit2", "Label2" },
                                                             { "Edit3", "Label3" } };
    // isRed has just been checked against the row, so it can serve here as the expected state: a
    // filled input must have an empty description, not one left from the first click.
    for (const auto &[input, label] : inputs)
        QCOMPARE(description(input), isRed(label) ? QStringLiteral("не заполнено") : QString());
    // One label speaks for both radio buttons, so a missing choice marks the two of them alike.
    for (const char *radio : { "RadioButton1", "RadioButton2" })
        QCOMPARE(description(radio), isRed("Label5") ? QStringLiteral("не заполнено") : QString());
    QVERIFY2(!QFile::exists(QStringLiteral("dat.tsx")), "an incomplete click touched the file");
}

// The percentage is not known beforehand: it is read from the window, and the same number is then
// expected at the end of the new record.
void PressTest::aNewPersonIsDrawnAndAppended()
{
    // No line break at the end, so the program has to add one before its own record or the two
    // would run together.
    writeRecords("x y z 16:26:01 5");
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    const Shown shown = click();

    QVERIFY(shown.seen);
    QCOMPARE(shown.title, QStringLiteral("Вероятность"));
    QCOMPARE(shown.names, QStringLiteral("Петров Иван Сергеевич "));
    static const QRegularExpression verdict(QStringLiteral("^гений (\\d{1,3})%$"));
    const auto match = verdict.match(shown.verdict);
    QVERIFY2(match.hasMatch(), qPrintable(shown.verdict));
    const int percent = match.captured(1).toInt();
    // The pattern lets through any three digits, such as 999, so the range is checked separately.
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
    // If the first click showed 57%, this one must show 43%, worked out from the stored 57 and not
    // from a new draw.
    QCOMPARE(click().verdict, QStringLiteral("дурак %1%").arg(100 - percent));
    QCOMPARE(records(), before);
}

// No writeRecords here, so opening dat.tsx fails and the window that click() catches is the error
// box instead of the verdict.
void PressTest::aMissingFileShowsAnErrorAndNoResult()
{
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    QCOMPARE(shown.icon, QMessageBox::Critical);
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
    // The failed attempt must not leave a file behind, or the next press would succeed without the
    // person having created one.
    QVERIFY(!QFile::exists(QStringLiteral("dat.tsx")));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
}

void PressTest::twoVerdictsInARowShowOnlyTheSecondNames()
{
    // An empty file is enough to work with; only an absent one is an error.
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    QCOMPARE(click().names, QStringLiteral("Петров Иван Сергеевич "));
    // White space a person cannot see is taken off.
    enterPerson(QStringLiteral(" Ли"), QStringLiteral("Юн "), QStringLiteral("Ким"));
    // Escape closes the result window too, and the names line still empties.
    const Shown second = click([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Escape); });
    QCOMPARE(second.names, QStringLiteral("Ли Юн Ким "));
    QCOMPARE(form2->findChild<QLabel *>(QStringLiteral("Label3"))->text(), QString());
    // Starting from an empty file there is one break per record, so two people give two. The file
    // in aNewPersonIsDrawnAndAppended began with an open last line and gets only the break between
    // its records.
    QCOMPARE(records().count("\r\n"), 2);
}

// "red" lists every field at fault, "focus" only the first of them, and "says" is a fragment
// looked for inside the message, not the whole text.
void PressTest::inputTheFileCannotCarryIsRefused_data()
{
    QTest::addColumn<QString>("surname");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("patronymic");
    QTest::addColumn<QString>("red");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("focus");

    const auto row = [](const char *what, const QString &surname, const QString &name,
                        const QString &patronymic, const char *red, const QString &says,
                        const char *focus) {
        QTest::newRow(what) << surname << name << patronymic << QString::fromLatin1(red) << says
                            << QString::fromLatin1(focus);
    };
    // A space inside a name is refused, while one at either end is trimmed: written as it stands,
    // this surname would make four words where a record has three names.
    row("double surname", QStringLiteral("Римский Корсаков"), QStringLiteral("Николай"),
        QStringLiteral("Андреевич"), "Label1",
        QStringLiteral("«Фамилия» содержит пробел, а пробел в файле записей разделяет поля; "
                       "двойное имя пишется через дефис"),
        "Edit1");
    // Two fields at fault share one message, a line for each, and the valid name between them must
    // stay unmarked.
    row("outside Windows-1251", QStringLiteral("Müller"), QStringLiteral("Иван"),
        QStringLiteral("Zoë"), "Label1 Label3",
        QStringLiteral("«Фамилия» содержит знак «ü» (U+00FC), которого нет в кодировке "
                       "Windows-1251.\n«Отчество» содержит знак «ë» (U+00EB)"),
        "Edit1");
    // The tab stands between letters, where trimming the ends cannot remove it.
    row("tab in the name", QStringLiteral("Петров"), QStringLiteral("Ив\tан"),
        QStringLiteral("Сергеевич"), "Label2",
        QStringLiteral("«Имя» содержит управляющий символ U+0009"), "Edit2");
}

void PressTest::inputTheFileCannotCarryIsRefused()
{
    QFETCH(QString, surname);
    QFETCH(QString, name);
    QFETCH(QString, patronymic);
    QFETCH(QString, red);
    QFETCH(QString, says);
    QFETCH(QString, focus);

    // A record is already there, so an added, cut or rewritten file would differ from these bytes.
    const QByteArray file = recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n");
    writeRecords(file);
    // focusWidget() gives a widget only while a window of the program is active, and the focus is
    // compared at the end.
    QApplication::setActiveWindow(form1.get());
    QVERIFY(QTest::qWaitForWindowActive(form1.get()));
    // Pasted rather than typed: a tab key would move the focus instead.
    child<QLineEdit>("Edit1")->insert(surname);
    child<QLineEdit>("Edit2")->insert(name);
    child<QLineEdit>("Edit3")->insert(patronymic);
    choose("RadioButton1");

    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    QVERIFY2(shown.text.contains(says), qPrintable(shown.text));
    for (const char *label : { "Label1", "Label2", "Label3" })
        QCOMPARE(isRed(label), red.split(' ').contains(QLatin1String(label)));
    QCOMPARE(records(), file);
    // The first field at fault has the focus, its text selected to be typed over.
    auto *atFault = child<QLineEdit>(qPrintable(focus));
    // Retried for a while, since the focus may return only when the event loop has run after the
    // box closed.
    QTRY_COMPARE(QApplication::focusWidget(), atFault);
    QCOMPARE(atFault->selectedText(), atFault->text());
}

void PressTest::aBusyLockEndsTheClickWithoutWriting()
{
    writeRecords(QByteArray());
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    // The second copy of the program is played by an object in this same process, which is why the
    // message is expected to name this process's own number.
    records::RecordFile otherProgram(records::kRecordFile);
    (void)otherProgram.lock();
    // The timers below fire at 200 and 500 ms; a wait shorter than that would be over before they
    // could look at it.
    form1->setClickSettings(lockTimeout(std::chrono::milliseconds(1000)));
    // While the click waits for the lock, this thread's timers still run: look at the window.
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // The comparison adds 1 for a paint event and 0 for any other; returning false lets
            // every event go on to the window.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    form1->installEventFilter(&counter);
    // Starting values that fail the checks below, so a timer that never fired cannot pass for a
    // good result.
    int cursorWhileWaiting = -1, paintsWhileWaiting = 0;
    qint64 secondClickMs = -1;
    QTimer::singleShot(200, form1.get(), [&] {
        const QCursor *cursor = QGuiApplication::overrideCursor();
        cursorWhileWaiting = cursor ? cursor->shape() : Qt::ArrowCursor;
        // Counting starts afresh just before update(), which only asks for a repaint: the count
        // rises only if events are handled during the wait.
        counter.paints = 0;
        form1->update();
        QElapsedTimer second;
        second.start();
        // Pressed from inside the first click's wait. A press that is ignored returns almost at
        // once; one that began its own wait for the held lock would go far past the 200 ms
        // allowed.
        child<QPushButton>("Button1")->click();
        secondClickMs = second.elapsed();
    });
    // Read while the click is still waiting, so repaints after the wait ends, such as those around
    // the error box, do not count.
    QTimer::singleShot(500, form1.get(), [&] { paintsWhileWaiting = counter.paints; });
    const Shown shown = click();
    QCOMPARE(shown.title, QStringLiteral("Test"));
    const QString lockFile = QDir(dir->path()).filePath(QStringLiteral("dat.tsx.lock"));
    // The holder named as it wrote itself into the lock file: this process.
    QVERIFY2(shown.text.startsWith(
                 QStringLiteral("Блокировку файла записей «%1» держит другая копия программы: ")
                     .arg(lockFile))
                 && shown.text.contains(QStringLiteral(", процесс %1. Новая запись не сохранена.")
                                            .arg(QCoreApplication::applicationPid())),
             qPrintable(shown.text));
    QCOMPARE(cursorWhileWaiting, int(Qt::WaitCursor));
    QVERIFY2(paintsWhileWaiting > 0, "the window did not repaint while waiting");
    QVERIFY2(secondClickMs >= 0 && secondClickMs < 200, "a second click started inside the first");
    QVERIFY2(!shown.waitCursor, "the wait cursor stayed over the error");
    QCOMPARE(records(), QByteArray());
}

QTEST_MAIN(PressTest)
#include "qt_press_test.moc"

// What the windows give screen readers through the toolkit's accessibility
// interfaces: the labels and the verdict.
#include "qt_window_fixture.h"

#include <QAccessible>
#include <QLabel>
#include <QtTest>

class ScreenReaderTest : public WindowFixture
{
    Q_OBJECT

private Q_SLOTS:
    void screenReadersGetTheLabelsAndTheVerdict();
};

void ScreenReaderTest::screenReadersGetTheLabelsAndTheVerdict()
{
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
    for (const auto &[input, label] : inputs) {
        QCOMPARE(child<QLabel>(label)->buddy(), child<QWidget>(input));
        QCOMPARE(name(child<QWidget>(input)), child<QLabel>(label)->text());
    }
    QCOMPARE(name(child<QWidget>("RadioButton1")), QStringLiteral("Гений"));
    QCOMPARE(name(child<QWidget>("Button1")), QStringLiteral("Тест"));

    writeRecords(recordBytes(u"Петров Иван Сергеевич 16:26:01 57\r\n"));
    enterPerson(QStringLiteral("Петров"), QStringLiteral("Иван"), QStringLiteral("Сергеевич"));
    // The verdict window's name is the whole verdict, and every label in it a part of that name,
    // so that a screen reader, which reads the labels not in the name, reads it once.
    QString spoken;
    QStringList parts;
    click([&](QWidget *window) {
        spoken = name(window);
        for (QLabel *label : window->findChildren<QLabel *>())
            parts << name(label);
        window->close();
    });
    QCOMPARE(spoken, QStringLiteral("Вероятность того, что Петров Иван Сергеевич гений 57%"));
    QCOMPARE(parts.size(), 3);
    for (const QString &part : parts)
        QVERIFY2(!part.isEmpty() && spoken.contains(part), qPrintable(part));
}

QTEST_MAIN(ScreenReaderTest)
#include "qt_screen_reader_test.moc"

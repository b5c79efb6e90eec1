#include "DatePicker.h"

#include "Application.h"
#include "ScreenReader.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>

namespace {

std::optional<click::DateSection> sectionOf(QDateTimeEdit::Section section)
{
    switch (section) {
    case QDateTimeEdit::DaySection:
        return click::DateSection::Day;
    case QDateTimeEdit::MonthSection:
        return click::DateSection::Month;
    case QDateTimeEdit::YearSection:
        return click::DateSection::Year;
    default:
        return std::nullopt;
    }
}

} // namespace

std::chrono::year_month_day toYmd(QDate date)
{
    return { std::chrono::year(date.year()), std::chrono::month(unsigned(date.month())),
             std::chrono::day(unsigned(date.day())) };
}

TDatePicker::TDatePicker(QWidget *parent) : QDateEdit(parent)
{
    lineEdit()->installEventFilter(this);
}

bool TDatePicker::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (typed(*static_cast<QKeyEvent *>(event)))
            return true;
        break;
    case QEvent::FocusOut:
        completeTypedDate();
        break;
    case QEvent::FocusIn:
        typedDate.clear();
        if (refusedDate) // shown until the person comes back to it
            markDate(QString());
        lastGoodDate = date();
        break;
    default:
        break;
    }
    return QDateEdit::event(event);
}

bool TDatePicker::typed(const QKeyEvent &key)
{
    // Tab leaves the picker at once, as on every other input, instead of stepping through its
    // day, month and year; the arrow keys and the separators still move there.
    if (key.key() == Qt::Key_Tab || key.key() == Qt::Key_Backtab) {
        completeTypedDate();
        QWidget::focusNextPrevChild(key.key() == Qt::Key_Tab);
        return true;
    }
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter)
        completeTypedDate();
    const QString text = key.text();
    const bool digit = text.size() == 1 && text.front().isDigit();
    if (digit) {
        QLineEdit *field = lineEdit();
        const bool wholeSelected =
            field->hasSelectedText() && field->selectedText() == field->text();
        const bool atStart = !field->hasSelectedText() && field->cursorPosition() == 0;
        if (click::sectionToStartIn(wholeSelected, atStart)) {
            setSelectedSection(QDateTimeEdit::DaySection);
            lastDigitIn.reset();
        }
    }
    const bool separator = text.size() == 1 && QStringLiteral("./-, ").contains(text);
    const std::optional<click::DateSection> current = sectionOf(currentSection());
    if (digit && current)
        typedDate.digit(*current, text.front().toLatin1());
    else if (!separator)
        typedDate.clear(); // arrows, deletions: the picker's own value counts
    const bool skip = separator && current && click::skipsSeparator(lastDigitIn, *current);
    lastDigitIn = digit ? current : std::nullopt;
    return skip;
}

bool TDatePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease) {
        // A click leaves the cursor inside a full section, where typed digits do not fit:
        // select that section, once the click is done, so that typing replaces it.
        QTimer::singleShot(0, this, [this] {
            if (!lineEdit()->hasSelectedText())
                setSelectedSection(currentSection());
        });
    }
    return QDateEdit::eventFilter(watched, event);
}

void TDatePicker::completeTypedDate()
{
    if (typedDate.empty())
        return;
    const click::DateCompletion made = typedDate.complete(
        toYmd(date()), QDate::currentDate().year(), toYmd(minimumDate()), toYmd(maximumDate()));
    typedDate.clear();
    if (made.date) {
        setDate(QDate(int(made.date->year()), int(unsigned(made.date->month())),
                      int(unsigned(made.date->day()))));
        return;
    }
    // No such date: the picker keeps the last good one, and the field shows what was typed,
    // in red, until the person comes back to it.
    setDate(lastGoodDate);
    const QString refused = QString::fromStdString(made.refused);
    // Once the picker is done with its own leaving of the field, which would read the text.
    QTimer::singleShot(0, this, [this, refused] { markDate(refused); });
}

void TDatePicker::markDate(const QString &refused)
{
    QLineEdit *field = lineEdit();
    refusedDate = !refused.isEmpty();
    // The text set here is only shown: the picker must not read it as a date.
    const QSignalBlocker shownOnly(field);
    if (refusedDate) {
        QPalette red = field->palette();
        red.setColor(QPalette::Text, missingColourOn(red.color(QPalette::Base)));
        field->setPalette(red);
        // Past the picker's own check, which would make it a date that exists.
        const QValidator *check = field->validator();
        field->setValidator(nullptr);
        field->setText(refused);
        field->setValidator(check);
        const QString why = QStringLiteral("Такой даты нет: %1. Осталась прежняя дата, %2.")
                                .arg(refused, lastGoodDate.toString(displayFormat()));
        setToolTip(why);
        // Heard as it is refused, wherever the keyboard went, and again on coming back.
        setAccessibleDescription(why);
        announce(window(), why);
    } else {
        field->setPalette(QPalette());
        setToolTip(QString());
        setAccessibleDescription(QString());
        field->setText(date().toString(displayFormat()));
    }
}

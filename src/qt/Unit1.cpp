#include "Unit1.h"

#include "Application.h"
#include "Unit2.h"
#include "ui_Unit1.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The picker is date-only; its time of day is the click layer's fixed one.
const QDate kPickerStartDate(2000, 12, 30);

const QColor kMissingColour(255, 0, 0);
const QPoint kDesignedPosition(247, 96);

// WCAG's relative luminance of a colour.
double luminance(const QColor &colour)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

// The colour of a missing input's label over behind: pure red on a light face, as designed; on a
// dark one a lighter red, the first that reads at 4.5:1.
QColor missingColourOn(const QColor &behind)
{
    if (behind.lightness() >= 128)
        return kMissingColour;
    const double dark = luminance(behind) + 0.05;
    for (int lighter = 0; lighter <= 255; lighter += 5) {
        const QColor red(255, lighter, lighter);
        if ((luminance(red) + 0.05) / dark >= 4.5)
            return red;
    }
    return QColor(255, 255, 255);
}

// The locale's short date format, with the year always in full.
QString shortDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

// The toolkit's style, with a focus frame a person can see on a push button: the default
// button's highlighted outline, which the style also uses for focus, looks the same focused or
// not.
class VisibleFocusStyle : public QProxyStyle
{
public:
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButton || !(option->state & State_HasFocus))
            return;
        painter->save();
        QPen pen(option->palette.color(QPalette::ButtonText), 1, Qt::DashLine);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        const int inset = std::max(4, option->rect.height() / 12);
        painter->drawRect(option->rect.adjusted(inset, inset, -inset - 1, -inset - 1));
        painter->restore();
    }
};

// The wait cursor while it lives.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    setClickSettings({});
    ui->setupUi(this);
    setUpForm(this, kDesignedPosition);
    setPixelSize(ui->Button1, 43);
    // The labels size themselves to their text, which a stand-in font may make wider.
    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5 }) {
        label->adjustSize();
        // Screen readers announce each input with the prompt above it.
        if (QWidget *input = label->buddy())
            input->setAccessibleName(label->text());
    }
    // Each answer is heard with its question, and an input filled in is no longer missing.
    describe(click::Field::Test, click::describedAs(click::Field::Test, false, question()));
    const std::pair<QLineEdit *, click::Field> edits[] = {
        { ui->Edit1, click::Field::Surname },
        { ui->Edit2, click::Field::Name },
        { ui->Edit3, click::Field::Patronymic },
    };
    for (const auto &[edit, field] : edits)
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &text) {
            if (!text.isEmpty())
                describe(field, click::describedAs(field, false, question()));
        });
    for (QRadioButton *radio : { ui->RadioButton1, ui->RadioButton2 })
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                describe(click::Field::Test,
                         click::describedAs(click::Field::Test, false, question()));
        });
    // Enter anywhere in the window runs the test (see keyPressEvent).
    ui->Button1->setDefault(true);
    auto *focusStyle = new VisibleFocusStyle;
    focusStyle->setParent(ui->Button1);
    ui->Button1->setStyle(focusStyle);
    ui->DateTimePicker1->setDisplayFormat(shortDateFormat());
    ui->DateTimePicker1->setDate(kPickerStartDate);
    ui->DateTimePicker1->installEventFilter(this);
    pickerField = ui->DateTimePicker1->findChild<QLineEdit *>();
    pickerField->installEventFilter(this);
    // Made smaller, the window would hide its controls.
    setMinimumSize(size());

    connect(ui->Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent *event)
{
    // Whole on the screen at any scale, also once the window manager has added the frame.
    placeOnScreen(this, kDesignedPosition);
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { placeOnScreen(this, pos()); });
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    QDateEdit *picker = ui->DateTimePicker1;
    if (watched == picker && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Tab leaves the date picker at once, as on every other input, instead of stepping
        // through its day, month and year; the arrow keys and the separators still move there.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            completeTypedDate();
            focusNextPrevChild(key->key() == Qt::Key_Tab);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            completeTypedDate();
        // A section filled by its digits moves on by itself; the separator people type next,
        // as in 15.06.1985, must not move once more and skip the month.
        const QString text = key->text();
        // A whole date typed over the whole text, or from its very start, begins with the day,
        // section by section as after Tab, rather than being mixed into the old date.
        const bool digit = text.size() == 1 && text.front().isDigit();
        const bool wholeSelected =
            pickerField->hasSelectedText() && pickerField->selectedText() == pickerField->text();
        const bool atStart = !pickerField->hasSelectedText() && pickerField->cursorPosition() == 0;
        if (digit && (wholeSelected || atStart)) {
            picker->setSelectedSection(QDateTimeEdit::DaySection);
            sectionBeforeDigit = QDateTimeEdit::NoSection;
        }
        const bool separator = text.size() == 1 && QStringLiteral("./-, ").contains(text);
        // The digits typed into each section, which the picker does not always keep as typed:
        // it shows a typed 0 as the year 0000 and makes 31 February the 28th.
        const int section = sectionIndex(picker->currentSection());
        if (digit && section >= 0) {
            QString &typed = typedSections[section];
            typed = typed.size() >= (section == 2 ? 4 : 2) ? text : typed + text;
        } else if (!separator) {
            typedSections = {}; // arrows, deletions: the picker's own value counts
        }
        const bool movedOn = sectionBeforeDigit != QDateTimeEdit::NoSection
            && picker->currentSection() != sectionBeforeDigit;
        sectionBeforeDigit = text.size() == 1 && text.front().isDigit() ? picker->currentSection()
                                                                        : QDateTimeEdit::NoSection;
        if (separator && movedOn)
            return true;
    }
    if (watched == picker && event->type() == QEvent::FocusOut)
        completeTypedDate();
    if (watched == picker && event->type() == QEvent::FocusIn) {
        typedSections = {};
        if (refusedDate) // shown until the person comes back to it
            markDate(QString());
        lastGoodDate = picker->date();
    }
    if (watched == pickerField && event->type() == QEvent::MouseButtonRelease) {
        // A click leaves the cursor inside a full section, where typed digits do not fit:
        // select that section, once the click is done, so that typing replaces it.
        QTimer::singleShot(0, this, [this] {
            if (!pickerField->hasSelectedText())
                ui->DateTimePicker1->setSelectedSection(ui->DateTimePicker1->currentSection());
        });
    }
    return QWidget::eventFilter(watched, event);
}

int TForm1::sectionIndex(QDateTimeEdit::Section section)
{
    switch (section) {
    case QDateTimeEdit::DaySection:
        return 0;
    case QDateTimeEdit::MonthSection:
        return 1;
    case QDateTimeEdit::YearSection:
        return 2;
    default:
        return -1;
    }
}

void TForm1::completeTypedDate()
{
    if (std::all_of(typedSections.begin(), typedSections.end(),
                    [](const QString &typed) { return typed.isEmpty(); }))
        return;
    QDateEdit *picker = ui->DateTimePicker1;
    const QDate shown = picker->date();
    const auto [typedDay, typedMonth, typedYear] = std::exchange(typedSections, {});
    const int day = typedDay.isEmpty() ? shown.day() : typedDay.toInt();
    const int month = typedMonth.isEmpty() ? shown.month() : typedMonth.toInt();
    int year = typedYear.isEmpty() ? shown.year() : typedYear.toInt();
    if (!typedYear.isEmpty() && typedYear.size() <= 2) {
        // The latest year ending in these digits that is not in the future: 77 is 1977, 05 is
        // 2005.
        const int thisYear = QDate::currentDate().year();
        year = thisYear - thisYear % 100 + year;
        if (year > thisYear)
            year -= 100;
    }
    const QDate date(year, month, day);
    if (date.isValid() && date >= picker->minimumDate() && date <= picker->maximumDate()) {
        picker->setDate(date);
        return;
    }
    // No such date: the picker keeps the last good one, and the field shows what was typed,
    // in red, until the person comes back to it.
    picker->setDate(lastGoodDate);
    const QString refused =
        QStringLiteral("%1.%2.%3")
            .arg(day, 2, 10, QLatin1Char('0'))
            .arg(month, 2, 10, QLatin1Char('0'))
            .arg(typedYear.isEmpty() ? QString::number(shown.year()) : typedYear);
    // Once the picker is done with its own leaving of the field, which would read the text.
    QTimer::singleShot(0, this, [this, refused] { markDate(refused); });
}

void TForm1::markDate(const QString &refused)
{
    QDateEdit *picker = ui->DateTimePicker1;
    refusedDate = !refused.isEmpty();
    // The text set here is only shown: the picker must not read it as a date.
    const QSignalBlocker shownOnly(pickerField);
    if (refusedDate) {
        QPalette red = pickerField->palette();
        red.setColor(QPalette::Text, missingColourOn(red.color(QPalette::Base)));
        pickerField->setPalette(red);
        // Past the picker's own check, which would make it a date that exists.
        const QValidator *check = pickerField->validator();
        pickerField->setValidator(nullptr);
        pickerField->setText(refused);
        pickerField->setValidator(check);
        picker->setToolTip(QStringLiteral("Такой даты нет: %1. Осталась прежняя дата, %2.")
                               .arg(refused, lastGoodDate.toString(picker->displayFormat())));
    } else {
        pickerField->setPalette(QPalette());
        picker->setToolTip(QString());
        pickerField->setText(picker->date().toString(picker->displayFormat()));
    }
}

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // The inputs pass Enter on to the window, which runs the test as its default button would.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ui->Button1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::setClickSettings(click::Settings settings)
{
    // While another program holds the lock the window keeps painting; it takes no input meanwhile,
    // so no second click starts.
    if (!settings.whileWaiting)
        settings.whileWaiting = [] {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        };
    testButton = std::make_unique<click::TestButton>(std::move(settings));
}

void TForm1::setResultWindow(TForm2 *form)
{
    Form2 = form;
}

void TForm1::Button1Click()
{
    Q_ASSERT(Form2);
    if (clicking)
        return;
    const QScopedValueRollback<bool> inClick(clicking, true);
    click::Outcome outcome;
    {
        // A large file or another program's lock can take a moment: show that the program works.
        const WaitCursor busy;
        outcome = testButton->press(inputs());
    }
    click::present(outcome, *this, question());
}

click::Inputs TForm1::inputs() const
{
    const QDate date = ui->DateTimePicker1->date();
    std::optional<records::TestChoice> test;
    if (ui->RadioButton1->isChecked())
        test = records::TestChoice::Genius;
    else if (ui->RadioButton2->isChecked())
        test = records::TestChoice::Fool;
    return { ui->Edit1->text().toStdU16String(),
             ui->Edit2->text().toStdU16String(),
             ui->Edit3->text().toStdU16String(),
             { std::chrono::year(date.year()),
               std::chrono::month(static_cast<unsigned>(date.month())),
               std::chrono::day(static_cast<unsigned>(date.day())) },
             test };
}

std::pair<QLabel *, QWidget *> TForm1::widgetsOf(click::Field field) const
{
    switch (field) {
    case click::Field::Surname:
        return { ui->Label1, ui->Edit1 };
    case click::Field::Name:
        return { ui->Label2, ui->Edit2 };
    case click::Field::Patronymic:
        return { ui->Label3, ui->Edit3 };
    case click::Field::Test:
        break;
    }
    return { ui->Label5, ui->RadioButton1 };
}

std::string TForm1::question() const
{
    return ui->Label5->text().toStdString();
}

void TForm1::describe(click::Field field, const std::string &said)
{
    const QString text = QString::fromStdString(said);
    QList<QWidget *> inputs { widgetsOf(field).second };
    if (field == click::Field::Test)
        inputs.append(ui->RadioButton2);
    // Each change is told to screen readers: only a real one.
    for (QWidget *input : inputs) {
        if (input->accessibleDescription() != text)
            input->setAccessibleDescription(text);
    }
}

void TForm1::focus(click::Field field, bool selectAll)
{
    QWidget *input = widgetsOf(field).second;
    input->setFocus(Qt::OtherFocusReason);
    if (auto *edit = qobject_cast<QLineEdit *>(input); edit && selectAll)
        edit->selectAll();
}

void TForm1::showVerdict(const click::Verdict &verdict)
{
    Form2->setNamesLine(QString::fromStdString(verdict.namesLine));
    Form2->setVerdictLine(QString::fromStdString(verdict.verdictLine));
    Form2->ShowModal();
    // Back to this window with the focus where it was, also where no window manager does it.
    activateWindow();
}

void TForm1::markLabel(click::Field field, bool red)
{
    QLabel *label = widgetsOf(field).first;
    const bool bad = red;
    if (bad) {
        // The role the label paints its text with, which follows the window's background.
        QPalette red = label->palette();
        red.setColor(label->foregroundRole(), missingColourOn(palette().color(backgroundRole())));
        label->setPalette(red);
    } else {
        // An empty palette inherits the window's, so the label follows the theme.
        label->setPalette(QPalette());
    }
}

void TForm1::showError(const std::string &message, const std::string &hint)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromStdString(message), QMessageBox::Ok, this);
    // The way out, under the error's own text.
    box.setInformativeText(QString::fromStdString(hint));
    // The toolkit's Russian texts keep the Latin "OK"; Russian desktops say "ОК".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
    // Back to this window, also where no window manager gives the focus back.
    activateWindow();
}

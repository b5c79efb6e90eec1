#include "Unit1.h"

#include "Application.h"
#include "Unit2.h"
#include "ui_Unit1.h"

#include "records/conversion.h"
#include "records/cp1251.h"
#include "records/errors.h"
#include "records/percent.h"
#include "records/record_file.h"
#include "records/record_line.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTimer>

#include <exception>

namespace {

// The picker is date-only; the time of day of its value never changes from the one it was
// designed with, so every birth text reads 16:26:01.
const QTime kPickerTimeOfDay(16, 26, 1, 948);
const QDate kPickerStartDate(2000, 12, 30);

const QColor kMissingColour(255, 0, 0);

// The locale's short date format, with the year always in full.
QString shortDateFormat()
{
    QString format = QLocale().dateFormat(QLocale::ShortFormat);
    if (!format.contains(QLatin1String("yyyy")))
        format.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return format;
}

QString codeOf(char32_t c)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

// Why the record file cannot carry this name (already in NFC), or an empty text when it can.
// The file has no quoting: a space would split the line into other fields, and a line that
// cannot be read back stops every later lookup. Invisible characters would make two names that
// look the same two persons.
QString whyNotStorable(const QString &text)
{
    const auto suggestHyphen =
        QStringLiteral("; двойное имя пишется через дефис, например «Римский-Корсаков»");
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Separator_Space:
            return (c == U' ' ? QStringLiteral("содержит пробел")
                              : QStringLiteral("содержит пробельный знак %1").arg(codeOf(c)))
                + QStringLiteral(", а пробел в файле записей разделяет поля") + suggestHyphen;
        case QChar::Other_Control:
            return QStringLiteral("содержит управляющий символ %1").arg(codeOf(c));
        case QChar::Other_Format:
            return QStringLiteral("содержит невидимый символ %1").arg(codeOf(c));
        default:
            if (!records::encodeCp1251(QString::fromUcs4(&c, 1).toStdU16String()))
                return QStringLiteral("содержит знак «%1» (%2), которого нет в кодировке "
                                      "Windows-1251")
                    .arg(QString::fromUcs4(&c, 1), codeOf(c));
        }
    }
    return {};
}

// The wait cursor while it lives.
class WaitCursor
{
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

QString percentText(std::int32_t stored, records::TestChoice test)
{
    return QString::fromStdString(records::IntToStr(records::ShownPercent(stored, test)))
        + QLatin1Char('%');
}

} // namespace

TForm1::TForm1(QWidget *parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    setUpForm(this, QPoint(247, 96));
    setPixelSize(ui->Button1, 43);
    // The labels size themselves to their text, which a stand-in font may make wider.
    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3, ui->Label4, ui->Label5 }) {
        label->adjustSize();
        // Screen readers announce each input with the prompt above it.
        if (QWidget *input = label->buddy())
            input->setAccessibleName(label->text());
    }
    // Enter anywhere in the window runs the test (see keyPressEvent).
    ui->Button1->setDefault(true);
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

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    QDateEdit *picker = ui->DateTimePicker1;
    if (watched == picker && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Tab leaves the date picker at once, as on every other input, instead of stepping
        // through its day, month and year; the arrow keys and the separators still move there.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            focusNextPrevChild(key->key() == Qt::Key_Tab);
            return true;
        }
        // A section filled by its digits moves on by itself; the separator people type next,
        // as in 15.06.1985, must not move once more and skip the month.
        const QString text = key->text();
        const bool separator = text.size() == 1 && QStringLiteral("./-, ").contains(text);
        const bool movedOn = sectionBeforeDigit != QDateTimeEdit::NoSection
            && picker->currentSection() != sectionBeforeDigit;
        sectionBeforeDigit = text.size() == 1 && text.front().isDigit() ? picker->currentSection()
                                                                        : QDateTimeEdit::NoSection;
        if (separator && movedOn)
            return true;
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

void TForm1::keyPressEvent(QKeyEvent *event)
{
    // The inputs pass Enter on to the window, which runs the test as its default button would.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        ui->Button1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::setLockTimeout(std::chrono::milliseconds timeout)
{
    lockTimeout = timeout;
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
    records::Randomize();
    if (!checkInputs())
        return;
    const std::optional<EncodedNames> names = storableNames();
    if (!names)
        return;

    const bool genius = ui->RadioButton1->isChecked();
    const auto test = genius ? records::TestChoice::Genius : records::TestChoice::Fool;
    const double birth = birthValue();
    // A registration may wait for another program's lock: the window keeps painting meanwhile,
    // and takes no input, so no second click starts.
    const QScopedValueRollback<bool> inClick(clicking, true);
    const auto keepPainting = [] {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    };
    try {
        // A large file or another program's lock can take a moment: show that the program works.
        const WaitCursor busy;
        for (int attempt = 1;; ++attempt) {
            try {
                records::RecordFile file(records::kRecordFile, lockTimeout);
                const auto lookup = [&] {
                    return records::FindPercent(Memo1, file, names->surname, names->name,
                                                names->patronymic, birth);
                };
                records::LookupResult person = lookup();
                Form2->setNamesLine(ui->Edit1->text() + QLatin1Char(' ') + ui->Edit2->text()
                                    + QLatin1Char(' ') + ui->Edit3->text() + QLatin1Char(' '));
                Form2->setVerdictLine(genius ? QStringLiteral("гений ") : QStringLiteral("дурак "));
                // Read without the lock; a new person is drawn only from the file as it stands
                // once the lock is held, which another copy may have changed meanwhile.
                if (!person.found && file.lock(keepPainting) == records::LockOutcome::Reopened)
                    person = lookup();
                if (!person.found) {
                    person.percent = records::DrawPercent();
                    Memo1.appendRecord(records::FormatRecordLine(
                        names->surname, names->name, names->patronymic, birth, person.percent));
                }
                Form2->appendToVerdictLine(percentText(person.percent, test));
                if (!person.found)
                    Memo1.save(file);
                break;
            } catch (const records::RecordFileReplaced &) {
                // Another copy saved in between, its lock broken by hand: nothing was written
                // over it, and this registration is made again on what it saved.
                if (attempt == 3)
                    throw;
            }
        }
    } catch (const std::exception &error) {
        showError(QString::fromUtf8(error.what()));
        return;
    }
    Form2->ShowModal();
    // Back to this window with the focus where it was, also where no window manager does it.
    activateWindow();
}

bool TForm1::checkInputs()
{
    const bool surname = !ui->Edit1->text().isEmpty();
    const bool name = !ui->Edit2->text().isEmpty();
    const bool patronymic = !ui->Edit3->text().isEmpty();
    const bool test = ui->RadioButton1->isChecked() || ui->RadioButton2->isChecked();
    markLabel(ui->Label1, !surname);
    markLabel(ui->Label2, !name);
    markLabel(ui->Label3, !patronymic);
    markLabel(ui->Label5, !test);
    return surname && name && patronymic && test;
}

std::optional<TForm1::EncodedNames> TForm1::storableNames()
{
    struct Field
    {
        QLabel *label;
        QLineEdit *edit;
        QString title;
    };
    const Field fields[] = {
        { ui->Label1, ui->Edit1, QStringLiteral("Фамилия") },
        { ui->Label2, ui->Edit2, QStringLiteral("Имя") },
        { ui->Label3, ui->Edit3, QStringLiteral("Отчество") },
    };
    std::string encoded[std::size(fields)];
    QStringList problems;
    QLineEdit *firstAtFault = nullptr;
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // Composed as Windows-1251 stores it: И with a combining breve is Й.
        const QString text = fields[i].edit->text().normalized(QString::NormalizationForm_C);
        const QString why = whyNotStorable(text);
        if (why.isEmpty()) {
            encoded[i] = *records::encodeCp1251(text.toStdU16String());
            continue;
        }
        markLabel(fields[i].label, true);
        problems << QStringLiteral("«%1» %2.").arg(fields[i].title, why);
        if (!firstAtFault)
            firstAtFault = fields[i].edit;
    }
    if (!problems.isEmpty()) {
        showError(QStringLiteral("Эти данные нельзя сохранить в файле записей:\n")
                  + problems.join(QLatin1Char('\n')));
        firstAtFault->setFocus();
        firstAtFault->selectAll();
        return std::nullopt;
    }
    return EncodedNames { encoded[0], encoded[1], encoded[2] };
}

double TForm1::birthValue() const
{
    const QDate date = ui->DateTimePicker1->date();
    const std::chrono::year_month_day day { std::chrono::year(date.year()),
                                            std::chrono::month(static_cast<unsigned>(date.month())),
                                            std::chrono::day(static_cast<unsigned>(date.day())) };
    return records::DateTimeValue(
        day, std::chrono::milliseconds(kPickerTimeOfDay.msecsSinceStartOfDay()));
}

void TForm1::markLabel(QLabel *label, bool bad)
{
    if (bad) {
        // The role the label paints its text with, which follows the window's background.
        QPalette red = label->palette();
        red.setColor(label->foregroundRole(), kMissingColour);
        label->setPalette(red);
    } else {
        // An empty palette inherits the window's, so the label follows the theme.
        label->setPalette(QPalette());
    }
}

void TForm1::showError(QString message)
{
    // A hand-edited file can hold a megabyte-long percentage text; a box that size would hang.
    constexpr qsizetype longest = 2000;
    if (message.size() > longest)
        message = message.left(longest / 2) + QStringLiteral(" … ") + message.right(longest / 4);
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                    QMessageBox::Ok, this);
    // The toolkit's Russian texts keep the Latin "OK"; Russian desktops say "ОК".
    box.button(QMessageBox::Ok)->setText(QStringLiteral("ОК"));
    box.exec();
    // Back to this window, also where no window manager gives the focus back.
    activateWindow();
}

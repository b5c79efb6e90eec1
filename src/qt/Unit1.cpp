#include "Unit1.h"

#include "Application.h"
#include "DatePicker.h"
#include "ScreenReader.h"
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
#include <QStyleOption>

#include <algorithm>

namespace {

// The picker is date-only; its time of day is the click layer's fixed one.
const QDate kPickerStartDate(int(click::kPickerStartDate.year()),
                             int(unsigned(click::kPickerStartDate.month())),
                             int(unsigned(click::kPickerStartDate.day())));

const QPoint kDesignedPosition(247, 96);

// What the answers' descriptions carry of their question: nothing, as it reaches screen readers
// as their label.
constexpr std::string_view kQuestionSaid;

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
    // The answers are a group named by the question above them: each is labelled by it. One
    // label names one input, so the second answer's is an unseen twin.
    ui->Label5->setBuddy(ui->RadioButton1);
    auto *twin = new QLabel(ui->Label5->text(), this);
    twin->setObjectName(QStringLiteral("Label5ForRadioButton2"));
    twin->hide();
    twin->setBuddy(ui->RadioButton2);
    // An input filled in is no longer missing.
    describe(click::Field::Test, click::describedAs(click::Field::Test, false, kQuestionSaid));
    const std::pair<QLineEdit *, click::Field> edits[] = {
        { ui->Edit1, click::Field::Surname },
        { ui->Edit2, click::Field::Name },
        { ui->Edit3, click::Field::Patronymic },
    };
    for (const auto &[edit, field] : edits) {
        tellFocusFirst(edit);
        connect(edit, &QLineEdit::textChanged, this, [this, field](const QString &text) {
            if (!text.isEmpty())
                describe(field, click::describedAs(field, false, kQuestionSaid));
        });
    }
    for (QRadioButton *radio : { ui->RadioButton1, ui->RadioButton2 })
        connect(radio, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked)
                describe(click::Field::Test,
                         click::describedAs(click::Field::Test, false, kQuestionSaid));
        });
    // Enter anywhere in the window runs the test (see keyPressEvent).
    ui->Button1->setDefault(true);
    auto *focusStyle = new VisibleFocusStyle;
    focusStyle->setParent(ui->Button1);
    ui->Button1->setStyle(focusStyle);
    ui->DateTimePicker1->setDisplayFormat(shortDateFormat());
    ui->DateTimePicker1->setDate(kPickerStartDate);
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
    click::present(outcome, *this, kQuestionSaid);
}

click::Inputs TForm1::inputs() const
{
    std::optional<records::TestChoice> test;
    if (ui->RadioButton1->isChecked())
        test = records::TestChoice::Genius;
    else if (ui->RadioButton2->isChecked())
        test = records::TestChoice::Fool;
    return { ui->Edit1->text().toStdU16String(), ui->Edit2->text().toStdU16String(),
             ui->Edit3->text().toStdU16String(), toYmd(ui->DateTimePicker1->date()), test };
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
    // Where the keyboard is already, no focus event tells screen readers that the input is
    // missing: they are told at once.
    if (input->hasFocus() && !input->accessibleDescription().isEmpty()) {
        const QString named =
            field == click::Field::Test ? ui->Label5->text() : input->accessibleName();
        announce(this, named + ' ' + input->accessibleDescription());
    }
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
    if (red) {
        // The role the label paints its text with, which follows the window's background.
        QPalette marked = label->palette();
        marked.setColor(label->foregroundRole(),
                        missingColourOn(palette().color(backgroundRole())));
        label->setPalette(marked);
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

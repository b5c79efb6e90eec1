/*
 * Shows a verdict in a modal dialog. The caller sets the names and verdict lines, appends the
 * percentage, then runs the dialog. Each change resizes its label and refreshes the accessible
 * description, which is the same text the copy action puts on the clipboard.
 */
#include "Unit2.h"

#include "Application.h"
#include "ui_Unit2.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>

TForm2::TForm2(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    setUpForm(this, QPoint(265, 232));
    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3 }) {
        setPixelSize(label, 24);
        label->adjustSize();
    }
    connect(this, &QDialog::finished, this, &TForm2::FormClose);

    auto *copy = new QAction(QStringLiteral("Копировать"), this);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &TForm2::copyVerdict);
    // Attaching the action to the window makes its shortcut work here and lists it in the context
    // menu.
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    updateDescription();
}

TForm2::~TForm2() = default;

void TForm2::setNamesLine(const QString &names)
{
    ui->Label3->setText(names);
    ui->Label3->adjustSize();
    updateDescription();
}

void TForm2::setVerdictLine(const QString &verdict)
{
    ui->Label2->setText(verdict);
    ui->Label2->adjustSize();
    updateDescription();
}

void TForm2::appendToVerdictLine(const QString &text)
{
    // Needs the verdict set first: "гений " plus "73%" gives "гений 73%".
    setVerdictLine(ui->Label2->text() + text);
}

int TForm2::ShowModal()
{
    return exec();
}

QString TForm2::verdictText() const
{
    // The lines carry trailing spaces for joining; simplified() trims the ends and collapses inner
    // runs.
    return (ui->Label1->text() + ui->Label3->text() + ui->Label2->text()).simplified();
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // Enter closes the window as Esc does; there is no button to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::copyVerdict() const
{
    QGuiApplication::clipboard()->setText(verdictText());
}

void TForm2::updateDescription()
{
    setAccessibleDescription(verdictText());
}

void TForm2::FormClose()
{
    // Runs however the dialog finishes; the verdict line stays until it is next set.
    setNamesLine(QString());
}

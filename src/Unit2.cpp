#include "Unit2.h"

#include "ui_Unit2.h"

namespace {

void setPixelSize(QWidget *widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TForm2>())
{
    ui->setupUi(this);
    move(265, 232);
    setPixelSize(this, 11);
    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3 }) {
        setPixelSize(label, 24);
        label->adjustSize();
    }
    connect(this, &QDialog::finished, this, &TForm2::FormClose);
}

TForm2::~TForm2() = default;

void TForm2::setNamesLine(const QString &names)
{
    ui->Label3->setText(names);
    ui->Label3->adjustSize();
}

void TForm2::setVerdictLine(const QString &verdict)
{
    ui->Label2->setText(verdict);
    ui->Label2->adjustSize();
}

void TForm2::appendToVerdictLine(const QString &text)
{
    setVerdictLine(ui->Label2->text() + text);
}

int TForm2::ShowModal()
{
    return exec();
}

void TForm2::FormClose()
{
    setNamesLine(QString());
}

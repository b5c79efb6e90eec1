#pragma once

#include "click/click.h"

#include <QDateTimeEdit>
#include <QWidget>

#include <array>
#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class TForm2;

namespace Ui {
class TForm1;
}

// The main window: the person's names, birth date and test, and the big "Тест" button.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The window that shows each verdict; set once, before the first click.
    void setResultWindow(TForm2 *form);

    // Where and how the test button's click works (record file, lock timeout, draw, clock);
    // the text kept from earlier clicks is dropped.
    void setClickSettings(click::Settings settings);

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Button1Click();
    // The date typed into the picker, section by section: a two-digit year made whole, a date
    // that does not exist refused visibly.
    void completeTypedDate();
    // Shows a refused date in the picker's field, in red (empty: shows the picker's own again).
    void markDate(const QString &refused);
    static int sectionIndex(QDateTimeEdit::Section section);

    click::Inputs inputs() const;
    // Each missing input's label red, the others normal.
    void markMissing(const click::MissingInputs &missing);
    // Says to assistive technology whether input is missing.
    void tellMissing(QWidget *input, bool missing);
    // The refused names' labels red.
    void markRefused(const std::vector<click::NameRefusal> &refusals);
    // The first refused name's edit box focused, its text selected to be typed over.
    void focusFirstRefused(const std::vector<click::NameRefusal> &refusals);
    // A name's label and edit box.
    std::pair<QLabel *, QLineEdit *> nameInput(click::NameField field) const;
    void markLabel(QLabel *label, bool bad);
    void showError(const QString &message, const QString &hint);

    std::unique_ptr<Ui::TForm1> ui;
    // The picker's text field, and the section a digit was typed into last (or none).
    QLineEdit *pickerField = nullptr;
    QDateTimeEdit::Section sectionBeforeDigit = QDateTimeEdit::NoSection;
    std::array<QString, 3> typedSections; // the digits typed into day, month and year
    QDate lastGoodDate; // the picker's date when the person entered it
    bool refusedDate = false; // the field shows a refused date
    TForm2 *Form2 = nullptr;
    bool clicking = false; // inside Button1Click
    // The click's work; it keeps the record file's text (Memo1) between clicks.
    std::unique_ptr<click::TestButton> testButton;
};

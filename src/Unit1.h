#pragma once

#include "records/record_buffer.h"

#include <QDateTimeEdit>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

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

    // How long a registration waits for another program's lock on the record file.
    void setLockTimeout(std::chrono::milliseconds timeout);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The names as the record file stores them, in Windows-1251.
    struct EncodedNames
    {
        std::string surname;
        std::string name;
        std::string patronymic;
    };

    void Button1Click();

    // Marks each missing input's label red and the others normal; false when any is missing.
    bool checkInputs();
    // The names when the record file can carry them; otherwise marks the offending labels red,
    // says why, and gives nothing.
    std::optional<EncodedNames> storableNames();
    // The birth picker's value: its date at the time of day it always keeps.
    double birthValue() const;
    void markLabel(QLabel *label, bool bad);
    void showError(QString message);

    std::unique_ptr<Ui::TForm1> ui;
    // The picker's text field, and the section a digit was typed into last (or none).
    QLineEdit *pickerField = nullptr;
    QDateTimeEdit::Section sectionBeforeDigit = QDateTimeEdit::NoSection;
    TForm2 *Form2 = nullptr;
    std::chrono::milliseconds lockTimeout { std::chrono::seconds(5) };
    bool clicking = false; // inside Button1Click
    // The record file's text between the load of a lookup and the save of a registration.
    records::RecordBuffer Memo1;
};

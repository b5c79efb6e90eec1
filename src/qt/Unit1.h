#pragma once

#include "click/click.h"
#include "click/present.h"

#include <QWidget>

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
class TForm1 : public QWidget, private click::View
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The window that shows each verdict; set once, before the first click.
    void setResultWindow(TForm2 *form);

    // Where and how the test button's click works (record file, lock timeout, draw).
    void setClickSettings(click::Settings settings);

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void Button1Click();

    click::Inputs inputs() const;
    // How the window shows a press's outcome (see click::present).
    void markLabel(click::Field field, bool red) override;
    void describe(click::Field field, const std::string &said) override;
    void focus(click::Field field, bool selectAll) override;
    void showError(const std::string &message, const std::string &hint) override;
    void showVerdict(const click::Verdict &verdict) override;
    // The field's label, and its input (the first radio button for the test).
    std::pair<QLabel *, QWidget *> widgetsOf(click::Field field) const;

    std::unique_ptr<Ui::TForm1> ui;
    TForm2 *Form2 = nullptr;
    bool clicking = false; // inside Button1Click
    // The click's work: the record file read, the person looked up or registered.
    std::unique_ptr<click::TestButton> testButton;
};

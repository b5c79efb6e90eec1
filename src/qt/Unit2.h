#pragma once

#include <QDialog>

class QLabel;

#include <memory>

namespace Ui {
class TForm2;
}

// The result window: the opening phrase, the names line and the verdict line.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    void setNamesLine(const QString &names);
    void setVerdictLine(const QString &verdict);

    // Shows the window over its parent and returns once the user has closed it.
    int ShowModal();

    // The whole verdict on one line, as copied.
    [[nodiscard]] QString verdictText() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Sizes the window to show every line whole.
    void fitToText();
    void copyVerdict() const;
    void updateSpokenName();

    // Runs however the window closes; the next verdict fills the names line anew.
    void FormClose();

    std::unique_ptr<Ui::TForm2> ui;
    // The designed labels by what they show: Label3 the names, Label2 the verdict.
    [[nodiscard]] QLabel *namesLine() const;
    [[nodiscard]] QLabel *verdictLine() const;

    // The lines in full; a label shows a shortened one only where the screen is too narrow.
    QString wholeNames;
    QString wholeVerdict;
};

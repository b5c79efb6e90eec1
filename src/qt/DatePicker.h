#pragma once

#include "click/date_typing.h"

#include <QDate>
#include <QDateEdit>

#include <chrono>
#include <optional>

// A picker's date as the click layer takes dates.
[[nodiscard]] std::chrono::year_month_day toYmd(QDate date);

// The birth-date picker as people type a date: digit by digit, section by section (the rules
// are click's, in date_typing.h), Tab leaving it at once as it leaves every other input, and a
// date that does not exist shown in red as typed while the picker keeps the last good one.
class TDatePicker : public QDateEdit
{
    Q_OBJECT

public:
    explicit TDatePicker(QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Makes a date of the digits typed since the picker was entered: on leaving it, on Enter.
    void completeTypedDate();
    // Handled before the picker's own handling; true where the key is used up.
    bool typed(const QKeyEvent &key);
    // Shows a refused date in the field, in red (empty: shows the picker's own again).
    void markDate(const QString &refused);

    click::TypedDate typedDate;
    std::optional<click::DateSection> lastDigitIn; // the section the key before was a digit in
    QDate lastGoodDate; // the date when the person entered the picker
    bool refusedDate = false; // the field shows a refused date
};

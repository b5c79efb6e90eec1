#include "ScreenReader.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace {

constexpr const char *kReportsModality = "reportsModality";

// The notification's object: a child of the window, never painted.
class Announcement : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    QString text;
};

class AccessibleAnnouncement : public QAccessibleObject
{
public:
    explicit AccessibleAnnouncement(Announcement *announcement)
        : QAccessibleObject(announcement) { }

    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        return QAccessible::queryAccessibleInterface(object()->parent());
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? static_cast<Announcement *>(object())->text : QString();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Notification; }
    [[nodiscard]] QAccessible::State state() const override { return {}; }
};

QAccessibleInterface *announcementFactory(const QString &, QObject *object)
{
    if (auto *announcement = qobject_cast<Announcement *>(object))
        return new AccessibleAnnouncement(announcement);
    return nullptr;
}

// A window that keeps the others out while it is open, told so: the toolkit reports a dialog's
// modality to nobody, and a screen reader then lets a person wander to the window behind.
class AccessibleModalWindow : public QAccessibleWidget
{
public:
    explicit AccessibleModalWindow(QWidget *window) : QAccessibleWidget(window, QAccessible::Dialog)
    { }

    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->windowModality() != Qt::NonModal;
        return state;
    }
};

QAccessibleInterface *modalWindowFactory(const QString &, QObject *object)
{
    auto *window = qobject_cast<QWidget *>(object);
    if (window && window->property(kReportsModality).toBool())
        return new AccessibleModalWindow(window);
    return nullptr;
}

// Enters an empty line edit as for any reason but Tab: entered with Tab, it selects its (empty)
// text before the toolkit reports the focus, and screen readers take the selection's report for
// the focus (Orca then says nothing of the input). A filled one is entered as ever, its text
// selected, which screen readers follow.
class FocusFirst : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *edit = qobject_cast<QLineEdit *>(watched);
        if (!edit || event->type() != QEvent::FocusIn || !edit->text().isEmpty())
            return QObject::eventFilter(watched, event);
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
            return QObject::eventFilter(watched, event);
        QFocusEvent entered(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(edit, &entered);
        return true;
    }
};

} // namespace

void announce(QWidget *window, const QString &text)
{
    if (!window || !QAccessible::isActive())
        return;
    static const bool installed = [] {
        QAccessible::installFactory(announcementFactory);
        return true;
    }();
    (void)installed;
    auto *announcement = window->findChild<Announcement *>(QString(), Qt::FindDirectChildrenOnly);
    if (!announcement)
        announcement = new Announcement(window);
    announcement->text = text;
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void reportModality(QWidget *window)
{
    static const bool installed = [] {
        QAccessible::installFactory(modalWindowFactory);
        return true;
    }();
    (void)installed;
    window->setProperty(kReportsModality, true);
}

void tellFocusFirst(QLineEdit *input)
{
    input->installEventFilter(new FocusFirst(input));
}

#include "ScreenReader.moc"

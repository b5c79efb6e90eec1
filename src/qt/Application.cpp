#include "Application.h"

#include "click/placement.h"

#include <QApplication>
#include <QColor>
#include <QDirIterator>
#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

void setUpApplication()
{
    QApplication::setApplicationName(QStringLiteral("Test"));
    QApplication::setApplicationVersion(QStringLiteral(PROJECT1_VERSION));
    // Every text of the program is Russian, so are the toolkit's own (buttons, context menus)
    // and the dates, whatever the user's locale.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto *toolkitTexts = new QTranslator(qApp);
    if (toolkitTexts->load(QStringLiteral("qtbase_ru"),
                           QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(toolkitTexts);
    // Desktops match the windows to the desktop entry, and show its icon on every window.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.verdictmachine.Test"));
    QIcon icon;
    for (QDirIterator sizes(QStringLiteral(":/icons")); sizes.hasNext();)
        icon.addFile(sizes.next());
    QApplication::setWindowIcon(icon);
    // The windows are designed in MS Sans Serif; where it is missing, a plain sans font stands
    // in. Of Debian's, Liberation Sans sets the designed labels within 3 pixels of their
    // designed widths at 11 pixels (DejaVu Sans, the desktop's own, 20 pixels wider).
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               { QStringLiteral("Microsoft Sans Serif"),
                                 QStringLiteral("Liberation Sans"), QStringLiteral("Segoe UI"),
                                 QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans"),
                                 QStringLiteral("Sans Serif") });
}

void setUpForm(QWidget *form, QPoint position)
{
    form->move(position);
    form->setBackgroundRole(QPalette::Button);
    form->setAutoFillBackground(true);
    setPixelSize(form, 11);
}

void setPixelSize(QWidget *widget, int pixels)
{
    QFont font = widget->font();
    font.setPixelSize(pixels);
    widget->setFont(font);
}

namespace {

// The frame the window manager has put around a form, as far as the toolkit knows it: the
// window's own, read anew whenever the window manager changes it (the widget's copy is renewed
// only when the window moves).
QMargins frameOf(const QWidget *form)
{
    const QWindow *window = form->windowHandle();
    return window ? window->frameMargins() : QMargins();
}

// The widget's copy of the frame, which its move goes by.
QMargins copiedFrameOf(const QWidget *form)
{
    const QRect frame = form->frameGeometry(), inside = form->geometry();
    return { inside.left() - frame.left(), inside.top() - frame.top(),
             frame.right() - inside.right(), frame.bottom() - inside.bottom() };
}

// Places a form again once its frame changes: a window manager frames a window only after it is
// shown, and a frame added then would push it past the screen's edge. The toolkit tells of no
// frame that comes without moving the window (X11 tells it by a window property, which it only
// notes), so for a while after each placement the frame is also looked at every 50 ms.
class FrameWatcher : public QObject
{
public:
    explicit FrameWatcher(QWidget *watched) : QObject(watched), form(watched)
    {
        setObjectName(kName);
        form->installEventFilter(this);
        lateFrame.setInterval(50);
        connect(&lateFrame, &QTimer::timeout, this, [this] {
            if (++looks == kLooks)
                lateFrame.stop();
            placeIfFramedAnew();
        });
    }

    // Found by its name: the class has no meta-object of its own to be found by.
    static constexpr QLatin1StringView kName { "frameWatcher" };

    // Looks at the frame for a while from now.
    void watchAWhile()
    {
        looks = 0;
        lateFrame.start();
    }

    QMargins placedWith;
    // Where the form was meant to stand when it was placed: a window manager that frames a
    // window too large for where it was put may move it anywhere first (openbox: to the
    // corner), and the form is placed again from where it was meant to be, not from there.
    QPoint intended;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            placeIfFramedAnew();
        return false;
    }

private:
    // Ten seconds: on a loaded machine the window manager may take seconds to frame a window.
    static constexpr int kLooks = 200;

    void placeIfFramedAnew()
    {
        if (form->isVisible() && frameOf(form) != placedWith)
            placeOnScreen(form, intended);
    }

    QWidget *form;
    QTimer lateFrame;
    int looks = 0;
};

} // namespace

void placeOnScreen(QWidget *form, QPoint position)
{
    auto *watcher = static_cast<FrameWatcher *>(
        form->findChild<QObject *>(FrameWatcher::kName, Qt::FindDirectChildrenOnly));
    if (!watcher)
        watcher = new FrameWatcher(form);
    watcher->placedWith = frameOf(form);
    watcher->intended = position;
    watcher->watchAWhile();
    const QScreen *screen = form->screen();
    if (!screen) {
        form->move(position);
        return;
    }
    QRect available = screen->availableGeometry();
    // At a fractional scale the frame's logical size is rounded, and may come out a device
    // pixel larger than the screen has room for: one logical pixel is kept spare.
    const qreal ratio = screen->devicePixelRatio();
    if (ratio != std::floor(ratio))
        available.adjust(0, 0, -1, -1);
    // The frame's size where the window manager has told it, else the window's own.
    const QSize outer = form->size().grownBy(watcher->placedWith);
    const click::Rect placed = click::placedWithin(
        { position.x(), position.y(), outer.width(), outer.height() },
        { available.x(), available.y(), available.width(), available.height() });
    // Where the widget's copy lags behind, the move is put right by the difference.
    const QMargins lag = watcher->placedWith - copiedFrameOf(form);
    form->move(placed.left + lag.left(), placed.top + lag.top());
}

namespace {

const QColor kMissingColour(255, 0, 0);

// WCAG's relative luminance of a colour.
double luminance(const QColor &colour)
{
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

} // namespace

QColor missingColourOn(const QColor &behind)
{
    if (behind.lightness() >= 128)
        return kMissingColour;
    const double dark = luminance(behind) + 0.05;
    for (int lighter = 0; lighter <= 255; lighter += 5) {
        const QColor red(255, lighter, lighter);
        if ((luminance(red) + 0.05) / dark >= 4.5)
            return red;
    }
    return QColor(255, 255, 255);
}

#include "Unit2.h"

#include "Application.h"
#include "ScreenReader.h"
#include "ui_Unit2.h"

#include "click/present.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>
#include <numeric>

namespace {

const QPoint kDesignedPosition(265, 232);

// The names line shortened to width, each name on its own, so that every one of them still
// shows its start: the room is shared fairly, a short name keeping all it needs.
QString shortenedNames(const QString &line, const QFontMetrics &metrics, int width)
{
    QStringList names = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (names.isEmpty())
        return line;
    int room = width - metrics.horizontalAdvance(QLatin1Char(' ')) * int(names.size());
    QList<int> order(names.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return metrics.horizontalAdvance(names[a]) < metrics.horizontalAdvance(names[b]);
    });
    for (int placed = 0; placed < int(order.size()); ++placed) {
        const int share = std::max(0, room) / int(order.size() - placed);
        QString &name = names[order[placed]];
        if (metrics.horizontalAdvance(name) > share)
            name = metrics.elidedText(name, Qt::ElideRight, share);
        room -= metrics.horizontalAdvance(name);
    }
    return names.join(QLatin1Char(' ')) + QLatin1Char(' ');
}

} // namespace

TForm2::TForm2(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::TForm2>())
{
    reportModality(this); // before anything tells screen readers of the window
    ui->setupUi(this);
    ui->Label1->setText(QString::fromUtf8(click::kOpeningPhrase.data(),
                                          static_cast<qsizetype>(click::kOpeningPhrase.size())));
    setUpForm(this, kDesignedPosition);
    setMinimumSize(size());
    for (QLabel *label : { ui->Label1, ui->Label2, ui->Label3 })
        setPixelSize(label, 24);
    connect(this, &QDialog::finished, this, &TForm2::FormClose);

    auto *copy = new QAction(QStringLiteral("Копировать"), this);
    copy->setShortcut(QKeySequence::Copy);
    connect(copy, &QAction::triggered, this, &TForm2::copyVerdict);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    updateSpokenName();
}

TForm2::~TForm2() = default;

QLabel *TForm2::namesLine() const
{
    return ui->Label3;
}

QLabel *TForm2::verdictLine() const
{
    return ui->Label2;
}

void TForm2::setNamesLine(const QString &names)
{
    wholeNames = names;
    fitToText();
}

void TForm2::setVerdictLine(const QString &verdict)
{
    wholeVerdict = verdict;
    fitToText();
}

int TForm2::ShowModal()
{
    // Set once, whole, before the window opens, so that a screen reader reads the verdict once,
    // figure included.
    updateSpokenName();
    return exec();
}

QString TForm2::verdictText() const
{
    return QString::fromStdString(
        click::verdictCopyText({ wholeNames.toStdString(), wholeVerdict.toStdString() }));
}

void TForm2::showEvent(QShowEvent *event)
{
    // Where it was designed each time, not where a long name last pushed it; whole on the
    // screen, also once the window manager has added the frame.
    placeOnScreen(this, kDesignedPosition);
    fitToText(); // the screen it opens on is known now
    QDialog::showEvent(event);
}

void TForm2::fitToText()
{
    // As wide as the longest line needs (the layout's measure), never below the designed size,
    // and no wider than the screen; a line that the screen cannot hold loses its middle, never
    // silently its end.
    const QScreen *shownOn = screen();
    const QRect available = shownOn ? shownOn->availableGeometry() : QRect();
    const int frameWidth = frameGeometry().width() - geometry().width();
    const QMargins margins = layout()->contentsMargins();
    const int widest = available.isEmpty()
        ? QWIDGETSIZE_MAX
        : available.width() - frameWidth - margins.left() - margins.right();
    const std::pair<QLabel *, QString> lines[] = { { namesLine(), wholeNames },
                                                   { verdictLine(), wholeVerdict } };
    for (const auto &[label, text] : lines) {
        const QFontMetrics metrics(label->font());
        if (metrics.horizontalAdvance(text) <= widest)
            label->setText(text);
        else if (label == namesLine())
            label->setText(shortenedNames(text, metrics, widest));
        else
            label->setText(metrics.elidedText(text, Qt::ElideMiddle, widest));
    }
    const int width = std::max(minimumWidth(), sizeHint().width());
    if (width != this->width())
        resize(width, height());
    // Kept whole on the screen when it grew, as every window is placed.
    if (isVisible())
        placeOnScreen(this, pos());
    if (isVisible())
        updateSpokenName();
}

void TForm2::keyPressEvent(QKeyEvent *event)
{
    // Enter closes the window as Esc does; there is no button to press.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    // The menu's shortcut takes Ctrl+C once the window counts as active; a press that reaches
    // the window before then copies all the same.
    if (event->matches(QKeySequence::Copy)) {
        copyVerdict();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm2::copyVerdict() const
{
    QGuiApplication::clipboard()->setText(verdictText());
}

void TForm2::updateSpokenName()
{
    // A screen reader reads a window's name, then each label in it that is not part of that
    // name. So the name is the whole verdict, and each label's name its line's whole text, also
    // where the line shows shortened: the verdict is heard once, figure included. (Beside the
    // labels, a description would be heard twice, and a label of fewer than three words, the
    // verdict's own line, not at all.) Each change is told to screen readers: only a real one.
    const std::pair<QLabel *, QString> lines[] = { { ui->Label1, ui->Label1->text() },
                                                   { namesLine(), wholeNames },
                                                   { verdictLine(), wholeVerdict } };
    QString whole;
    for (const auto &[label, text] : lines) {
        if (label->accessibleName() != text.simplified())
            label->setAccessibleName(text.simplified());
        whole += text + u' ';
    }
    // The opening phrase's two spaces are for the eye: a reader would pause on them, or a braille
    // line show both.
    whole = whole.simplified();
    if (whole != accessibleName())
        setAccessibleName(whole);
}

void TForm2::FormClose()
{
    setNamesLine(QString());
}

/*
 * Shows a short message in a bubble that places itself over a parent, fades in, waits and fades
 * out. The showToast overloads all end in the five-argument one, which sets text and colours,
 * calls place() to size and position the bubble, then starts the fade-in and the timer. The
 * timeout leads to hideToast, whose fade-out hides the widget when it finishes. An event filter on
 * the parent repeats place() as the parent moves or resizes, and starts the fade-out when it hides
 * or closes.
 */
#include "ui/kit/Toast.h"

#include "ui/kit/WindowLook.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>

namespace {

constexpr int kMaxSize = 16777215; // QWIDGETSIZE_MAX

QRect primaryAvailable()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The available area of the screen that shows the reference rectangle: a toast
// over a window on a second monitor stays on that monitor.
QRect availableFor(const QRect &reference, bool hasParent)
{
    if (hasParent && !reference.isNull()) {
        if (QScreen *screen = QGuiApplication::screenAt(reference.center()))
            return screen->availableGeometry();
    }
    return primaryAvailable();
}

} // namespace

Toast::Toast(QWidget *parent, bool topLevel)
    : QWidget(parent)
    , m_topLevel(topLevel)
    , m_parent(parent)
{
    // These flags make the toast a window of its own although it has a parent, so place() must
    // work in global coordinates for it.
    if (m_topLevel)
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setMinimumHeight(48);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(28, 16, 28, 16);
    layout->setSpacing(0);
    m_label = new QLabel(this);
    m_label->setMinimumHeight(16);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setStyleSheet(QStringLiteral("QLabel { background: transparent; }"));
    // Messages come from the service and from pages: plain text, never markup.
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);

    m_fadeIn = new QPropertyAnimation(this, "opacity", this);
    m_fadeIn->setDuration(300);
    m_fadeIn->setStartValue(0.0);
    m_fadeIn->setEndValue(1.0);
    m_fadeIn->setEasingCurve(QEasingCurve::OutCubic);
    m_fadeOut = new QPropertyAnimation(this, "opacity", this);
    m_fadeOut->setDuration(300);
    m_fadeOut->setStartValue(1.0);
    m_fadeOut->setEndValue(0.0);
    m_fadeOut->setEasingCurve(QEasingCurve::InCubic);
    // stop() does not emit finished, so cancelling a fade-out in showToast does not trigger this
    // hide on the new message.
    connect(m_fadeOut, &QPropertyAnimation::finished, this, &QWidget::hide);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &Toast::hideToast);

    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    if (m_topLevel)
        WindowLook::follow(this); // repainted as the compositor starts or stops
    if (m_parent)
        m_parent->installEventFilter(this);
    hide();
}

void Toast::setOpacity(double opacity)
{
    m_opacity = opacity;
    setWindowOpacity(opacity);
}

void Toast::showToast(const QString &message, int duration, Toast::Position position,
                      const QColor &backgroundColor, const QColor &textColor)
{
    // The old message goes at once, before the parent check, so a call under a hidden parent
    // clears the toast and drops the new text.
    if (isVisible()) {
        m_fadeOut->stop();
        m_timer->stop();
        hide();
    }
    if (m_parent && !m_parent->isVisible())
        return;
    m_position = position;
    m_label->setText(message);
    m_backgroundColor = backgroundColor;
    m_label->setStyleSheet(
        QStringLiteral("QLabel {color: %1;background: transparent;font-size: 16px;font-weight: 500;}")
            .arg(textColor.name()));
    update();
    // Placed after text and style are set, since the size is measured from them, and before
    // show(), so the bubble appears where it belongs.
    place();
    m_fadeIn->stop();
    m_fadeOut->stop();
    m_timer->stop();
    show();
    m_fadeIn->start();
    // The time runs from the start of the fade-in: 3000 ms means about 300 fading in and 2700 at
    // full opacity, then 300 more fading out.
    m_timer->start(duration);
}

void Toast::showToast(const QString &message, int duration, Toast::Position position,
                      const QColor &backgroundColor)
{
    showToast(message, duration, position, backgroundColor, Qt::white);
}

void Toast::showToast(const QString &message, int duration, Toast::Position position)
{
    showToast(message, duration, position, QColor(18, 18, 18, 178), Qt::white);
}

void Toast::showToast(const QString &message, int duration)
{
    showToast(message, duration, Center, QColor(18, 18, 18, 178), Qt::white);
}

void Toast::showToast(const QString &message)
{
    showToast(message, 3000, Center, QColor(18, 18, 18, 178), Qt::white);
}

void Toast::hideToast()
{
    // Makes an early call work like the timeout: the fade-in no longer writes the opacity, and the
    // timer cannot start a second fade-out.
    m_fadeIn->stop();
    m_timer->stop();
    m_fadeOut->start();
}

bool Toast::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_parent) {
        switch (event->type()) {
        case QEvent::Show:
            if (isVisible())
                place();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            m_fadeIn->stop();
            m_timer->stop();
            m_fadeOut->start();
            break;
        default:
            break;
        }
    }
    // The base class lets the event through, so the parent still handles it.
    return QWidget::eventFilter(watched, event);
}

void Toast::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half of the 0.6 pen lies outside the path; the 0.3 inset keeps the outline inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.3, 0.3, -0.3, -0.3);
    QPainterPath path;
    // A toast of its own window is a square opaque bubble without a compositor: the
    // corners and the see-through colour would show black.
    const bool opaque = m_topLevel && !WindowLook::translucent();
    if (opaque) {
        path.addRect(r);
        QColor solid = m_backgroundColor;
        solid.setAlpha(255);
        painter.fillRect(rect(), solid);
    } else {
        path.addRoundedRect(r, m_radius, m_radius);
        painter.fillPath(path, m_backgroundColor);
    }
    QPen pen(QColor(90, 90, 90), 0.6, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter.setPen(pen);
    painter.drawPath(path);
}

void Toast::place()
{
    // Global coordinates for a window, the parent's own for a child, matching what move() expects
    // in each case.
    QRect reference;
    if (m_parent) {
        reference = m_topLevel ? QRect(m_parent->mapToGlobal(QPoint(0, 0)), m_parent->size())
                               : QRect(0, 0, m_parent->width(), m_parent->height());
    }
    if (reference.isNull())
        reference = primaryAvailable();

    if (m_wordWrap && m_parent) {
        // 56 is the layout's left and right margin, 28 each. Under a parent 400 wide the label has
        // 344: text measuring 500 wraps at 344, text measuring 300 stays on one line.
        const int available = reference.width() - 56;
        if (available > 0) {
            const int advance = m_label->fontMetrics().horizontalAdvance(m_label->text());
            if (advance > available) {
                m_label->setWordWrap(true);
                m_label->setMinimumWidth(available);
                m_label->setMaximumWidth(available);
                setMaximumWidth(reference.width());
            } else {
                // Undoes the limits an earlier, longer message may have left.
                m_label->setWordWrap(false);
                m_label->setMinimumWidth(0);
                m_label->setMaximumWidth(kMaxSize);
                setMaximumWidth(kMaxSize);
            }
        }
    }
    // The label first, then the bubble around it; the position below depends on the resulting w
    // and h.
    m_label->adjustSize();
    adjustSize();

    const int x0 = reference.x(), y0 = reference.y(), W = reference.width(), H = reference.height();
    const int w = width(), h = height();
    QPoint p;
    // Top, Bottom and Center share the horizontal formula: in a width of 400, a bubble 100 wide
    // starts at x0 + 150.
    switch (m_position) {
    case Top:
        p = QPoint(x0 + (W - w) / 2, y0);
        break;
    case Right:
        p = QPoint(x0 + W - 1 - w, y0 + (H - h) / 2);
        break;
    case Bottom:
        p = QPoint(x0 + (W - w) / 2, y0 + H - 1 - h);
        break;
    case Left:
        p = QPoint(x0, y0 + (H - h) / 2);
        break;
    case Center:
        p = QPoint(x0 + (W - w) / 2, y0 + (H - h) / 2);
        break;
    default:
        p = QPoint(0, 0);
        break;
    }

    // A top-level toast is clamped into the screen that shows its parent; a
    // child toast's coordinates are its parent's, where the primary screen's
    // area is what the clamp has always used.
    const QRect area = m_topLevel ? availableFor(reference, m_parent != nullptr) : primaryAvailable();
    if (!area.isNull()) {
        // right() is the last column inside: an area 1920 wide from 0 has right() 1919, so a
        // bubble 200 wide asked for at 1800 moves to 1719.
        if (p.x() < area.left())
            p.setX(area.left());
        else if (p.x() + w > area.right())
            p.setX(area.right() - w);
        if (p.y() < area.top())
            p.setY(area.top());
        else if (p.y() + h > area.bottom())
            p.setY(area.bottom() - h);
    }
    move(p);
}

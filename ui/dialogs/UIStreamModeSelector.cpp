/*
 * A frameless tool window that offers two stream modes as clickable entries. A click hides the
 * window and then reports the mode, and losing activation hides it as well unless the caller's
 * function objects. Both ways end in hideEvent, which emits hidden(). The entries are made without
 * text, so setMode has to run before they read as anything.
 */
#include "ui/dialogs/UIStreamModeSelector.h"

#include "ui/kit/UIImageButton.h"
#include "ui/kit/WindowLook.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

UIStreamModeSelector::UIStreamModeSelector(QWidget *parent, std::function<bool(QWidget *)> shouldHide)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_shouldHide(std::move(shouldHide))
{
    // Lets what is behind the window show through outside the rounded corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("streamModePopup"));
    // The second rule squares the corners while the opaqueFrame property is "true".
    setStyleSheet(QStringLiteral("QWidget#streamModePopup { background-color: rgb(26,26,26); "
                                 "border: 1px solid rgba(90,90,90,1); border-radius: 8px; }"
                                 "QWidget#streamModePopup[opaqueFrame=\"true\"] { border-radius: 0px; }"));
    WindowLook::follow(this);
    auto *layout = new QVBoxLayout(this);
    // With these margins two entries of 150x38 give a window of 172x94.
    layout->setContentsMargins(11, 9, 11, 9);
    layout->setSpacing(0);

    auto makeEntry = [this, layout](StreamMode mode) {
        auto *entry = new UIImageButton(this);
        entry->setFixedSize(150, 38);
        entry->setRadius(6);
        entry->setBackground(Qt::white, 0.0f, 0.12f);
        layout->addWidget(entry);
        // Hidden first, so that whoever follows hidden() sees it before the choice.
        connect(entry, &QAbstractButton::clicked, this, [this, mode] {
            hide();
            emit modeSelected(mode);
        });
        return entry;
    };
    m_normal = makeEntry(StreamModeNormal);
    m_external = makeEntry(StreamModeExternal);
}

// Writes both texts anew on each call: the current mode gets 1.0 and the other 0.7. It emits
// nothing.
void UIStreamModeSelector::setMode(StreamMode mode)
{
    const QRect textRect(11, 0, 150, 38);
    const int alignment = Qt::AlignLeft | Qt::AlignVCenter;
    m_normal->setText(QStringLiteral("常规模式"), 16, textRect, mode == StreamModeNormal ? 1.0f : 0.7f, Qt::white,
                      alignment);
    m_external->setText(QStringLiteral("第三方推拉流模式"), 16, textRect, mode == StreamModeExternal ? 1.0f : 0.7f,
                        Qt::white, alignment);
}

void UIStreamModeSelector::paintEvent(QPaintEvent *event)
{
    // A QWidget subclass with its own paintEvent shows its style sheet's background and border
    // only when it draws PE_Widget itself.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    painter.setPen(QColor(90, 90, 90, 255));
    painter.drawRoundedRect(rect(), 8, 8, Qt::AbsoluteSize);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    QWidget::paintEvent(event);
}

void UIStreamModeSelector::hideEvent(QHideEvent *event)
{
    emit hidden();
    QWidget::hideEvent(event);
}

void UIStreamModeSelector::changeEvent(QEvent *event)
{
    // The event comes for gaining activation too; only the loss counts.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        // An empty function means hide at once. Otherwise it is asked with the newly active
        // window, which is null when no window of this program is active.
        if (!m_shouldHide || m_shouldHide(QApplication::activeWindow()))
            hide();
    }
    QWidget::changeEvent(event);
}

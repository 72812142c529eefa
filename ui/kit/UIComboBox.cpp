/*
 * Sets up a combo box with its own pop-up view and delegate, and paints the closed box itself. The
 * constructor puts the view into Qt's pop-up window and makes that window frameless and
 * translucent; the delegate reads margins and alignment back from this box. Hovering switches the
 * style class. paintEvent lets the style draw the frame, then the label with placeholder or elided
 * text.
 */
#include "ui/kit/UIComboBox.h"

#include "ui/kit/WindowLook.h"

#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIComboBoxListView.h"
#include "ui/kit/UIComboBoxPopupDelegate.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <memory>

namespace {

std::unique_ptr<QPixmap> g_checkMark;

} // namespace

const QPixmap &UIComboBox::checkMark()
{
    if (!g_checkMark)
        g_checkMark = std::make_unique<QPixmap>(hiDpiImagePath(QStringLiteral("images:combo_checked.png")));
    return *g_checkMark;
}

UIComboBox::UIComboBox(QWidget *parent)
    : QComboBox(parent)
{
    auto *view = new UIComboBoxListView(this);
    setView(view);
    // Only after setView does the view sit inside the pop-up container, so window() must be asked
    // here and not earlier.
    QWidget *popup = view->window();
    popup->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    popup->setAttribute(Qt::WA_TranslucentBackground);
    // the list is square without a compositor (UIComboBox QAbstractItemView[opaqueFrame="true"])
    WindowLook::follow(view);
    view->setCursor(Qt::PointingHandCursor);
    view->setItemDelegate(new UIComboBoxPopupDelegate(this));
    // Loads the shared image now rather than during the first paint of a row.
    checkMark();
    setCursor(Qt::PointingHandCursor);
}

void UIComboBox::enterEvent(QEvent *event)
{
    if (isEnabled())
        StyleClass::setClass(this, StyleClass::Hover);
    QComboBox::enterEvent(event);
}

void UIComboBox::leaveEvent(QEvent *event)
{
    if (isEnabled())
        StyleClass::setClass(this, "");
    QComboBox::leaveEvent(event);
}

QString UIComboBox::displayedText() const
{
    QString text = currentText();
    if (currentIndex() < 0 && !placeholderText().isEmpty())
        text = placeholderText();
    // With width 200 and margin 40, text wider than 160 is cut with an ellipsis.
    if (m_elideMargin != -1)
        text = QFontMetrics(font()).elidedText(text, Qt::ElideRight, width() - m_elideMargin);
    return text;
}

void UIComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 && !placeholderText().isEmpty())
        option.currentText = placeholderText();
    if (m_elideMargin != -1)
        option.currentText = painter.fontMetrics().elidedText(option.currentText, Qt::ElideRight,
                                                              width() - m_elideMargin);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

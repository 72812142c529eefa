/*
 * Builds a panel with a caption and three image buttons, and passes each button's click on as its
 * own signal: index 0 camera, 1 window, 2 image. The constructor creates the widgets and two
 * parallel lists of pictures and texts. The buttons get these in layoutButtons, which each resize
 * event runs and which centres the group.
 */
#include "scene/UIInputSourcePanel.h"

#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOption>

UIInputSourcePanel::UIInputSourcePanel(QWidget *parent) : QWidget(parent)
{
    setStyleSheet(QStringLiteral("UIInputSourcePanel{background-color: rgba(0,0,0,0.3); border-radius: 8px;}"));
    m_label = new QLabel(QStringLiteral("选择类型，添加画面源"), this);
    m_label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7); font-size: 16px"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFixedSize(160, 16);
    m_images = QStringList{QStringLiteral("images:add_camera#4.png"), QStringLiteral("images:add_window#4.png"),
                           QStringLiteral("images:add_image#4.png")};
    m_texts = QStringList{QStringLiteral("摄像头"), QStringLiteral("窗口"), QStringLiteral("图片")};
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new UIImageButton(this);
        m_buttons[i]->setBackground(Qt::white, 0.06f, 0.16f);
    }
    connect(m_buttons[0], &UIImageButton::clicked, this, &UIInputSourcePanel::cameraClicked);
    connect(m_buttons[1], &UIImageButton::clicked, this, &UIInputSourcePanel::windowClicked);
    connect(m_buttons[2], &UIImageButton::clicked, this, &UIInputSourcePanel::imageClicked);
}

void UIInputSourcePanel::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass does not draw its style sheet background by itself; without this
    // primitive the rounded dark backdrop would be missing.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void UIInputSourcePanel::resizeEvent(QResizeEvent *event)
{
    layoutButtons();
    QWidget::resizeEvent(event);
}

void UIInputSourcePanel::layoutButtons()
{
    const int w = width();
    const int h = height();
    const int lh = m_label->height();
    // 172 is the 52 gap plus the 120 button height: h 360 and lh 16 give y0 86 and y1 154.
    const int y0 = (h - lh - 172) / 2;
    m_label->move((w - m_label->width()) / 2, y0);
    // Buttons become narrower than 120 once the panel is under 408 wide.
    const int a = qMin((w - 48) / 3, 120);
    const int y1 = y0 + lh + 52;
    // The row is 3a plus two gaps of 12, hence 3 * (a + 8).
    int x = (w - 3 * (a + 8)) / 2;
    for (int i = 0; i < 3; ++i) {
        UIImageButton *b = m_buttons[i];
        b->setGeometry(x, y1, a, 120);
        b->setImage(m_images.at(i), QRect((a - 40) / 2, 28, 40, 40));
        b->setText(m_texts.at(i));
        b->setTextPixelSize(14);
        b->setTextRect(QRect(0, 74, a, 14));
        b->setTextAlignment(Qt::AlignCenter);
        b->setTextColor(Qt::white);
        b->setTextOpacity(1.0f);
        x += a + 12;
    }
}

/*
 * Builds a fixed-size prompt of one or two centred text lines with a close button and up to two
 * choices. The constructor does all the work, placing everything by fixed coordinates. The main
 * button ends the dialog with 1, the other one and the close button with 0, through the handlers
 * of UIDialog.
 */
#include "ui/kit/UIMessageBox.h"

#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QLabel>
#include <QPushButton>
#include <QVariant>

namespace {

constexpr int kWidth = 378;
constexpr int kButtonWidth = 116;
constexpr int kButtonHeight = 40;
constexpr int kLineHeight = 27;

QPushButton *makeButton(QWidget *parent, const char *styleClass, const QString &text)
{
    auto *button = new QPushButton(parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty(StyleClass::kClass, QString::fromLatin1(styleClass));
    button->setText(text);
    // Without focus the button cannot be reached by Tab, in line with UIDialog, which swallows
    // Space and Enter.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QLabel *makeLine(QWidget *parent, const QString &text, int y)
{
    auto *label = new QLabel(parent);
    // The lines often carry text from the service or a page: shown as it is,
    // never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(0, y, kWidth, kLineHeight);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("font-size:18px; color:white"));
    return label;
}

} // namespace

UIMessageBox::UIMessageBox(QWidget *parent, const QStringList &lines, const QString &mainText,
                           const QString &slaveText)
    : UIDialog(parent, 46)
{
    // Any count other than one takes the taller layout: an empty list leaves the text area blank,
    // and lines after the second are dropped.
    const bool oneLine = lines.size() == 1;
    setFixedSize(kWidth, oneLine ? 178 : 208);

    m_closeButton = new UIImageButton(this);
    m_closeButton->setGeometry(width() - 41, 15, 26, 26);
    m_closeButton->setImage(QStringLiteral("images:close#4.png"));
    connect(m_closeButton, &QAbstractButton::clicked, this, &UIDialog::doneRejected);

    // With one line the buttons move up by 30 px, just as much as the dialog is shorter, so the
    // space below them stays 46 px in both layouts.
    int buttonTop = 122;
    if (oneLine) {
        makeLine(this, lines.first(), 41);
        buttonTop = 92;
    } else {
        for (int i = 0; i < lines.size() && i < 2; ++i)
            makeLine(this, lines.at(i), 42 + kLineHeight * i);
    }

    // An empty text means the button is not created at all.
    if (!mainText.isEmpty()) {
        m_mainButton = makeButton(this, StyleClass::DialogMain, mainText);
        connect(m_mainButton, &QPushButton::clicked, this, &UIDialog::doneAccepted);
    }
    if (!slaveText.isEmpty()) {
        m_slaveButton = makeButton(this, StyleClass::DialogSlave, slaveText);
        connect(m_slaveButton, &QPushButton::clicked, this, &UIDialog::doneRejected);
    }
    // The pair is centred: 65 + 116 + 16 + 116 ends at 313, which leaves 65 px on the right of the
    // 378. A single button goes to x = 131.
    if (m_mainButton && m_slaveButton) {
        m_slaveButton->setGeometry(65, buttonTop, kButtonWidth, kButtonHeight);
        m_mainButton->setGeometry(65 + kButtonWidth + 16, buttonTop, kButtonWidth, kButtonHeight);
    } else if (QPushButton *only = m_mainButton ? m_mainButton : m_slaveButton) {
        only->setGeometry((width() - kButtonWidth) / 2, buttonTop, kButtonWidth, kButtonHeight);
    }

    centerParent(this);
}

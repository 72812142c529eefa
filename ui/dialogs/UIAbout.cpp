/*
 * Builds the about dialog from one list of text lines that serves both the labels and the
 * clipboard, so what is copied is what is shown. The constructor gathers the lines once and does
 * not refresh them later. A click on the copy button passes them to copyLines(), which confirms
 * with a toast.
 */
#include "ui/dialogs/UIAbout.h"

#include "account/UserInfoManager.h"
#include "config/DevConfig.h"
#include "platform/os/osinfo/OsInfo.h"
#include "platform/utility/OSUtility.h"
#include "ui/dialogs/DialogParts.h"
#include "ui/kit/KitFunctions.h"
#include "ui/kit/StyleClass.h"
#include "ui/kit/Toast.h"
#include "ui/kit/UIImageButton.h"
#include "quillon/BuildInfo.h"

#include <QVariant>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>

namespace {


} // namespace

UIAbout::UIAbout(QWidget *parent, UserInfoManager *userInfoManager)
    : UIDialog(parent, 56)
{
    // Set first, because the geometry below is worked out from width().
    setFixedSize(434, 294);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("headerBg"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setGeometry(0, 0, width(), 56);
    header->setStyleSheet(QStringLiteral("#headerBg{background-color: rgba(255,255,255,0.04);}"));
    auto *close = new UIImageButton(header);
    close->setImage(QStringLiteral("images:close#4.png"));
    // The position counts from the header, the button's parent. At a width of 434 the x is 393,
    // and 393 + 26 leaves a margin of 15 on the right.
    close->setGeometry(width() - 41, 15, 26, 26);
    connect(close, &QAbstractButton::clicked, this, &UIDialog::doneRejected);
    auto *title = new QLabel(QStringLiteral("关于"), header);
    title->setGeometry(28, 19, 36, 18);
    title->setStyleSheet(QStringLiteral("color: white; font-size: 18px"));

    QString version = QStringLiteral("版本：") + QLatin1String(BuildInfo::kVersion);
    if (DevConfig::passportTest())
        version += QStringLiteral(" (Dev)");
    // Without a manager or user info the ID line still appears, with nothing after its colon.
    const UserInfo *info = userInfoManager ? userInfoManager->userInfo() : nullptr;
    // The platform line names the system the program really runs on.
    m_lines = QStringList{version, OsInfo::osText(),
                          QStringLiteral("用户ID：") + (info ? info->loginId : QString()),
                          QStringLiteral("当前设备型号：") + OSUtility::machineName()};

    for (int i = 0; i < m_lines.size(); ++i) {
        auto *label = new QLabel(this);
        // Plain text keeps a login ID that contains markup from being rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(m_lines.at(i));
        // Rows are 24 high, so the four lines start at y 84, 108, 132 and 156.
        label->setGeometry(28, 84 + 24 * i, width() - 56, 24);
        label->setStyleSheet(QStringLiteral("font-size: 16px; color: rgba(255,255,255,0.7)"));
    }

    auto *copy = new QPushButton(QStringLiteral("复制"), this);
    copy->setCursor(Qt::PointingHandCursor);
    copy->setProperty(StyleClass::kClass, QString::fromLatin1(StyleClass::DialogMain));
    copy->setFocusPolicy(Qt::NoFocus);
    // Placed from the number of lines: 84 + 24 * 4 + 28 = 208 for four, so another line pushes the
    // button down while the dialog's height stays fixed.
    copy->setGeometry(158, 84 + 24 * int(m_lines.size()) + 28, 116, 40);
    const QStringList taken = m_lines;
    connect(copy, &QAbstractButton::clicked, this, [this, taken] { copyLines(taken); });

    centerParent(this);
}

void UIAbout::copyLines(const QStringList &lines)
{
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
    // The toast is made at the first copy and reused afterwards. As a child of the dialog it is
    // deleted with it.
    if (!m_toast)
        m_toast = new Toast(this, false);
    m_toast->showToast(QStringLiteral("复制成功"), 3000, Toast::Center, QColor(18, 18, 18, 178), Qt::white);
}

/*
 * Makes the buttons of a prompt as children of the dialog, which therefore owns them. A click
 * calls done() with the result given at creation, so the caller of exec() can tell which button
 * closed the dialog.
 */
#include "ui/dialogs/DialogParts.h"

#include "ui/kit/StyleClass.h"
#include "ui/kit/UIImageButton.h"

#include <QDialog>
#include <QPushButton>
#include <QVariant>

namespace dialogparts {

UIImageButton *makeCloseButton(QDialog *dialog, int x, int y, int result)
{
    auto *button = new UIImageButton(dialog);
    button->setImage(QStringLiteral("images:close#4.png"));
    button->setGeometry(x, y, 26, 26);
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

QPushButton *makeButton(QDialog *dialog, const char *styleClass, const QString &text, const QRect &geometry,
                        int result)
{
    auto *button = new QPushButton(text, dialog);
    button->setCursor(Qt::PointingHandCursor);
    // A click or the Tab key leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setProperty(StyleClass::kClass, QString::fromLatin1(styleClass));
    button->setGeometry(geometry);
    QObject::connect(button, &QAbstractButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    return button;
}

} // namespace dialogparts

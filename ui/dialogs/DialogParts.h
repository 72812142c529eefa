#pragma once

#include <QRect>
#include <QString>

class QDialog;
class QPushButton;
class UIImageButton;

// The pieces every small prompt is made of: the 26x26 close button and the
// 116x40 push buttons styled by the application sheet's dialog classes.
namespace dialogparts {

UIImageButton *makeCloseButton(QDialog *dialog, int x, int y, int result);
// styleClass: StyleClass::DialogMain or StyleClass::DialogSlave
QPushButton *makeButton(QDialog *dialog, const char *styleClass, const QString &text, const QRect &geometry,
                        int result);

} // namespace dialogparts

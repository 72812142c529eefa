/*
 * Writes a style-sheet selector property on a widget, then unpolishes and polishes it, because Qt
 * does not re-evaluate property selectors by itself when the property changes; null widgets are
 * ignored.
 */
#include "ui/kit/StyleClass.h"

#include <QString>
#include <QStyle>
#include <QVariant>
#include <QWidget>

namespace StyleClass {

void repolish(QWidget *widget)
{
    if (!widget)
        return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void setClass(QWidget *widget, const char *value)
{
    if (!widget)
        return;
    widget->setProperty(kClass, QString::fromLatin1(value ? value : ""));
    repolish(widget);
}

void setType(QWidget *widget, const char *value)
{
    if (!widget)
        return;
    widget->setProperty(kType, QString::fromLatin1(value ? value : ""));
    repolish(widget);
}

} // namespace StyleClass

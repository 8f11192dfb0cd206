/*
 * Gives Qt a factory that picks an accessible role by an object's runtime type.
 */
#include "AccessibleRoles.h"

#include "DrawingSurface.h"
#include "Unit1.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface *accessibleRole(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (qobject_cast<TForm1 *>(widget))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (qobject_cast<DrawingSurface *>(widget))
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    // Matched by identity, not type: only the widget its parent form holds as ToolBar1 counts.
    if (auto *form = qobject_cast<TForm1 *>(widget->parentWidget()); form && widget == form->ToolBar1)
        return new QAccessibleWidget(widget, QAccessible::ToolBar);
    // Null passes the object on to Qt's other factories, so stock controls keep their own roles.
    return nullptr;
}

} // namespace

void installAccessibleRoles()
{
    QAccessible::installFactory(accessibleRole);
}

#include "ui/AppFont.h"

#include "common/ResourcePaths.h"

#include <QFontDatabase>

namespace harbolink::ui {

void registerAppFont()
{
    static const int registered = QFontDatabase::addApplicationFont(QLatin1String(resources::appFont));
    Q_UNUSED(registered)
}

QFont appFont(int pointSize, int weight)
{
    registerAppFont();
    return QFont(QLatin1String(appFontFamily), pointSize, weight, false);
}

QFont quicksandFont()
{
    return appFont(12, 3);
}

} // namespace harbolink::ui

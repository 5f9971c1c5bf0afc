/*
 * Registers the bundled font with Qt's font database on first use and builds fonts of its family.
 * fitTextToLabel steps a label's font down one point at a time until its word-wrapped text fits
 * the label's maximum size, stopping at 7 points.
 */
#include "ui/AppFont.h"

#include "common/ResourcePaths.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

namespace harbolink::ui {

void registerAppFont()
{
    // As a function-local static, the font file is added on the first call only, and that first
    // initialisation is thread-safe under C++11.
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

void fitTextToLabel(QLabel *label, const QFont &font)
{
    constexpr int smallestPointSize = 7;
    const QRect area(QPoint(), label->maximumSize());
    QFont fitted = font;
    while (fitted.pointSize() > smallestPointSize) {
        const QRect needed =
            QFontMetrics(fitted).boundingRect(area, int(label->alignment()) | Qt::TextWordWrap, label->text());
        if (needed.width() <= area.width() && needed.height() <= area.height()) {
            break;
        }
        fitted.setPointSize(fitted.pointSize() - 1);
    }
    label->setFont(fitted);
}

} // namespace harbolink::ui

#include "ui/AppFont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>

namespace harbolink::ui {

QFont quicksandFont()
{
    static const int registered =
        QFontDatabase::addApplicationFont(QStringLiteral(":/resources/common/fonts/Quicksand-Regular.ttf"));
    Q_UNUSED(registered)
    return QFont(QStringLiteral("Quicksand Medium"), 12, 3, false);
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

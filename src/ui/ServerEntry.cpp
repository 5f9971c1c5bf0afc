/*
 * Turns one record of the service's server list into the main window's entry, and gives the server
 * views small helpers to read a round-trip text, colour it, style the ping label and size a flag.
 * The helpers share no state: pingValue reads the number from an entry's ping text, and pingColor
 * and pingLabelStyle take that number.
 */
#include "ui/ServerEntry.h"

#include <QLatin1String>

ServerEntry serverEntry(const ServerRecord &record)
{
    ServerEntry entry;
    entry.name = record.value(QStringLiteral("name"));
    entry.hostname = record.value(QStringLiteral("hostname"));
    entry.country_code = record.value(QStringLiteral("country_code"));
    entry.country = record.value(QStringLiteral("country"));
    entry.latitude = record.value(QStringLiteral("latitude"));
    entry.longitude = record.value(QStringLiteral("longitude"));
    entry.ovpn = record.value(QStringLiteral("ovpn"));
    entry.crt = record.value(QStringLiteral("crt"));
    entry.image = record.value(QStringLiteral("image"));
    return entry;
}

int pingValue(const QString &pingText)
{
    // Only the part before the first "ms" counts; the whole text when there is none.
    const int unit = pingText.indexOf(QLatin1String("ms"));
    // "42ms" reads "42" and gives 42, "999ms" gives 999, and a text such as "timeout" gives 0
    // because toInt fails.
    return (unit < 0 ? pingText : pingText.left(unit)).toInt(nullptr, 10);
}

QColor pingColor(int milliseconds)
{
    // The bounds are inclusive on the upper colour: 250 is red, 100 is orange, 99 is green.
    if (milliseconds >= 250) {
        return QColor(176, 31, 31);
    }
    if (milliseconds >= 100) {
        return QColor(227, 124, 41);
    }
    return QColor(11, 161, 35);
}

QString pingLabelStyle(int milliseconds)
{
    const QString padding(50, QLatin1Char(' '));
    return QLatin1String("QLabel {color: ") + pingColor(milliseconds).name() + QLatin1Char(';') + padding
           + QLatin1String("background: none;") + padding + QLatin1String("border-image: none;}");
}

QPixmap flagPicture(const QPixmap &flag)
{
    const QSize shownSize(48, 36);
    // The aspect ratio is ignored, so every flag fills the same 48 x 36 box whatever its own
    // shape.
    return flag.isNull() ? QPixmap() : flag.scaled(shownSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

#include "app/StoredPassword.h"

#include <QByteArray>
#include <QChar>

namespace harbolink::settings {

namespace {

// The scramble key; its first letter is never used (see scramblePassword).
constexpr char scrambleKey[] = "qmzvkhtw";
static_assert(sizeof(scrambleKey) == 9, "the scramble key has eight letters");

// Starts the stored form of a password beyond ASCII. The scramble of ASCII text holds only code
// units below 128, so no stored ASCII password can begin with it.
constexpr char16_t wideMarker = 0x00A7;

QByteArray scrambleBytes(QByteArray bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const int k = (i % 8) + 1;
        if (k < 8) {
            bytes[i] = char(bytes.at(i) ^ scrambleKey[k]);
        }
    }
    return bytes;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 128) {
            return false;
        }
    }
    return true;
}

} // namespace

QString scramblePassword(const QString &text)
{
    QString result = text;
    for (int i = 0; i < text.size(); ++i) {
        ushort unit = text.at(i).unicode();
        if (unit >= 256) {
            unit = 0;
        }
        const int k = (i % 8) + 1;
        if (k < 8) {
            unit = ushort(unit ^ ushort(scrambleKey[k]));
        }
        // The low eight bits read as a signed byte and widened with their sign.
        unit &= 0xFF;
        if (unit >= 128) {
            unit |= 0xFF00;
        }
        result[i] = QChar(unit);
    }
    return result;
}

QString storedPassword(const QString &password)
{
    if (isAscii(password)) {
        return scramblePassword(password);
    }
    return QChar(wideMarker) + QString::fromLatin1(scrambleBytes(password.toUtf8()).toBase64());
}

QString passwordFromStored(const QString &stored)
{
    if (stored.startsWith(QChar(wideMarker))) {
        return QString::fromUtf8(scrambleBytes(QByteArray::fromBase64(stored.mid(1).toLatin1())));
    }
    return scramblePassword(stored);
}

} // namespace harbolink::settings

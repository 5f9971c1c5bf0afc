// The stored password: any stored text decodes without harm, and every password comes back from
// its stored form as it was (for text that UTF-8 can carry, which is all a user can type).
#include "app/StoredPassword.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char *what, const QString &text)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, text.toUtf8().toPercentEncoding().constData());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using harbolink::settings::passwordFromStored;
    using harbolink::settings::storedPassword;

    // The bytes as a stored value read from the settings file, and as a password typed.
    const QString asUtf8 = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));
    const QString asUtf16 = QString(reinterpret_cast<const QChar *>(data), int(size / 2));
    for (const QString &text : {asUtf8, asUtf16}) {
        (void)passwordFromStored(text);

        const QString stored = storedPassword(text);
        const bool typeable = QString::fromUtf8(text.toUtf8()) == text;
        if (typeable && passwordFromStored(stored) != text) {
            fail("a password that does not come back from its stored form", text);
        }
    }
    return 0;
}

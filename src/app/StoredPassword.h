#pragma once
// The form in which the settings file keeps a remembered password: a pure function of the text
// either way, so that it can be tested and fuzzed on its own.

#include <QString>

namespace harbolink::settings {

// The password scramble: each UTF-16 code unit combined with a fixed 8-letter key, its own inverse
// on ASCII text. Code units of 256 or more are taken as 0, so it is lossy beyond ASCII.
QString scramblePassword(const QString &text);

// The stored form of a password: the scramble for ASCII text; for any other text a marker that a
// scrambled ASCII text never holds, followed by its scrambled UTF-8 bytes in base 64.
QString storedPassword(const QString &password);
// The password back from its stored form.
QString passwordFromStored(const QString &stored);

} // namespace harbolink::settings

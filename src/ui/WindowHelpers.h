#pragma once
// Small behaviours that several windows share.

#include <QString>

class QDialog;
class QKeyEvent;

namespace harbolink::ui {

// Opens a web address in the user's browser; the address is read leniently, as the service sent it.
// Anything but an https address with a host is refused (and logged), never handed to the system.
// Returns whether the address was handed on and taken. (Tests stand in for the browser with
// QDesktopServices::setUrlHandler.)
bool openLink(const QString &address);

// Escape alone would reject a dialog without the dialog's own close handling running. Closes the
// dialog the way its close button does and returns true for that key; false for any other.
bool closeOnEscape(QDialog *dialog, QKeyEvent *event);

} // namespace harbolink::ui

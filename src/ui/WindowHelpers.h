#pragma once
// Small behaviours that several windows share.

#include <QString>

#include <functional>

class QDialog;
class QKeyEvent;
class QUrl;

namespace harbolink::ui {

// Opens a web address in the user's browser; the address is read leniently, as the service sent it.
// Anything but an https address with a host is refused (and logged), never handed to the system.
// Returns whether the address was handed on and taken.
bool openLink(const QString &address);

// Replaces the browser by a handler that receives what openLink would open and returns whether it
// took it, so that tests open no browser. An empty handler restores the browser.
using LinkHandler = std::function<bool(const QUrl &url)>;
void setLinkHandler(LinkHandler handler);

// Escape alone would reject a dialog without the dialog's own close handling running. Closes the
// dialog the way its close button does and returns true for that key; false for any other.
bool closeOnEscape(QDialog *dialog, QKeyEvent *event);

} // namespace harbolink::ui

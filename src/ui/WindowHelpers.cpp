#include "ui/WindowHelpers.h"

#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QUrl>

namespace harbolink::ui {

bool openLink(const QString &address)
{
    const QUrl url(address, QUrl::TolerantMode);
    // The addresses come from the service. Only a web page is handed to the system: another scheme
    // could open a local file or start whatever program has claimed that scheme.
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        qWarning("Link not opened: only https addresses with a host are (scheme \"%s\")", qUtf8Printable(url.scheme()));
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool closeOnEscape(QDialog *dialog, QKeyEvent *event)
{
    if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
        return false;
    }
    event->accept();
    dialog->close();
    return true;
}

} // namespace harbolink::ui

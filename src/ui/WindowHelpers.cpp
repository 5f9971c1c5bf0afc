#include "ui/WindowHelpers.h"

#include <QDesktopServices>
#include <QDialog>
#include <QKeyEvent>
#include <QUrl>

namespace harbolink::ui {

void openLink(const QString &address)
{
    QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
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

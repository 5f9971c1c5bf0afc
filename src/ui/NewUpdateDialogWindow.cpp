#include "ui/NewUpdateDialogWindow.h"

#include "common/Product.h"
#include "platform/Installer.h"
#include "records/ServiceRequest.h"
#include "ui/MessageBoxes.h"
#include "ui/WindowHelpers.h"

#include "ui_NewUpdateDialogWindow.h"

#include <QCloseEvent>
#include <QFile>
#include <QKeyEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

namespace {

// The downloaded installer's file name in the working directory; %1 is the product name.
const char installerFileTemplate[] = "%1_installer.exe";

} // namespace

NewUpdateDialogWindow::NewUpdateDialogWindow(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::NewUpdateDialogWindow>())
    , networkManager(std::make_unique<QNetworkAccessManager>())
{
    ui->setupUi(this);
}

NewUpdateDialogWindow::~NewUpdateDialogWindow() = default;

void NewUpdateDialogWindow::showNewVersion(const QString &version)
{
    const QString product = QString::fromLatin1(harbolink::productName);
    ui->stackedWidgetUpdateWindow->setCurrentWidget(ui->pageUpdateDialog);
    setWindowTitle(tr("Version %1 aviable!").arg(version));
    ui->labelUpdateMessage->setText(tr("%1 %2 is now aviable. Press OK to download it.").arg(product, version));
    ui->labelDownloadingMessage->setText(tr("Downloading %1 %2 installer...").arg(product, version));
}

void NewUpdateDialogWindow::setDownloadUrl(const QString &url)
{
    downloadUrl = url;
}

void NewUpdateDialogWindow::closeEvent(QCloseEvent *event)
{
    emit cancelDownload();
    QDialog::closeEvent(event);
}

void NewUpdateDialogWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape would otherwise reject the dialog without abandoning a running download, which could
    // then start the installer and quit behind the user's back. It closes the dialog instead.
    if (!harbolink::ui::closeOnEscape(this, event)) {
        QDialog::keyPressEvent(event);
    }
}

void NewUpdateDialogWindow::on_pushButtonCancel_clicked()
{
    emit cancelDownload();
    close();
}

void NewUpdateDialogWindow::on_pushButtonOk_clicked()
{
    if (route == harbolink::platform::UpdateRoute::OpenDownloadPage) {
        // Nothing is downloaded or run here: the page offers the package, and the client goes on.
        if (!harbolink::ui::openLink(downloadUrl)) {
            qWarning("Update: the download page could not be opened");
            harbolink::showMessageBox(tr("Download error"), tr("Download unsuccessful"));
        }
        accept();
        return;
    }
    ui->pushButtonOk->hide();
    ui->stackedWidgetUpdateWindow->setCurrentWidget(ui->pageDownloadlnstallerProgress);

    QNetworkReply *reply = networkManager->get(harbolink::serviceRequest(QUrl(downloadUrl, QUrl::TolerantMode)));
    // A download that stops making progress ends as a failed one instead of leaving the user waiting.
    harbolink::abortWhenStalled(reply, harbolink::requestTimeouts().installerStallMs);
    connect(reply, &QNetworkReply::downloadProgress, this, &NewUpdateDialogWindow::downloadProgress);
    // The reply is the context: the abort cannot outlive the download it belongs to.
    abortConnection =
        connect(this, &NewUpdateDialogWindow::cancelDownload, reply, &QNetworkReply::abort, Qt::DirectConnection);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { processReply(reply); });
}

void NewUpdateDialogWindow::processReply(QNetworkReply *reply)
{
    const QString title = tr("Download error");
    const QString text = tr("Download unsuccessful");

    // The download is over: closing the dialog from now on must not reach the released reply.
    disconnect(abortConnection);
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        qWarning("Update: installer download failed: %s (HTTP status %d)", qUtf8Printable(reply->errorString()),
                 status);
        harbolink::showMessageBox(title, text);
        return;
    }

    const QByteArray installer = reply->readAll();
    if (installer.isEmpty()) {
        qWarning("Update: the installer download is empty");
        harbolink::showMessageBox(title, text);
        return;
    }

    if (!saveAndStartInstaller(installer)) {
        harbolink::showMessageBox(title, text);
        return;
    }
    emit quitAction();
}

void NewUpdateDialogWindow::downloadProgress(qlonglong ist, qlonglong max)
{
    // A total of -1 (no size announced) leaves the bar without a range: it shows that it is busy.
    ui->progressBarDownload->setRange(0, static_cast<int>(max));
    ui->progressBarDownload->setValue(static_cast<int>(ist));
}

// Saves the installer in the working directory, replacing an older one, and starts it. A file that
// cannot be written completely is removed and nothing is started: quitting then would leave the
// user with neither the client nor an installer.
bool NewUpdateDialogWindow::saveAndStartInstaller(const QByteArray &installer)
{
    const QString fileName = QString::fromLatin1(installerFileTemplate).arg(QLatin1String(harbolink::productName));
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qWarning("Update: cannot create %s: %s", qUtf8Printable(fileName), qUtf8Printable(file.errorString()));
        return false;
    }
    if (file.write(installer) != installer.size() || !file.flush()) {
        qWarning("Update: cannot write %s: %s", qUtf8Printable(fileName), qUtf8Printable(file.errorString()));
        file.close();
        file.remove();
        return false;
    }
    file.close();

    if (!harbolink::platform::startInstaller(fileName)) {
        qWarning("Update: cannot start %s", qUtf8Printable(fileName));
        return false;
    }
    return true;
}

#pragma once

#include "platform/Installer.h"

#include <QDialog>
#include <QMetaObject>
#include <QString>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace Ui {
class NewUpdateDialogWindow;
}

// Offers a new version of the client. On the route of installers (Windows) it downloads the
// installer, starts it and asks to quit; on the route of packages (Linux) OK opens the service's
// download page in the browser and the client goes on.
class NewUpdateDialogWindow : public QDialog
{
    Q_OBJECT

public:
    explicit NewUpdateDialogWindow(QWidget *parent = nullptr);
    ~NewUpdateDialogWindow() override;

    void showNewVersion(const QString &version);
    // The installer's address, or the download page's on the route of packages.
    void setDownloadUrl(const QString &url);

    // This system's route unless set otherwise (the tests take either on any system).
    harbolink::platform::UpdateRoute updateRoute() const { return route; }
    void setUpdateRoute(harbolink::platform::UpdateRoute updateRoute) { route = updateRoute; }

signals:
    void quitAction();
    void cancelDownload();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private slots:
    void on_pushButtonCancel_clicked();
    void on_pushButtonOk_clicked();
    void processReply(QNetworkReply *reply);
    void downloadProgress(qlonglong ist, qlonglong max);

private:
    bool saveAndStartInstaller(const QByteArray &installer);

    std::unique_ptr<Ui::NewUpdateDialogWindow> ui;
    std::unique_ptr<QNetworkAccessManager> networkManager;
    QString downloadUrl;
    harbolink::platform::UpdateRoute route = harbolink::platform::updateRoute();
    // Aborts the running download when the user abandons the dialog; ends with that download.
    QMetaObject::Connection abortConnection;
};

#include "ui/LoginDialogWindow.h"

#include "common/ResourcePaths.h"
#include "records/SettingsKeys.h"
#include "ui/AppFont.h"
#include "ui/WindowHelpers.h"

#include "ui_LoginDialogWindow.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>

namespace {

const QPoint formZoneOrigin(0, 132);
const QMargins fieldTextMargins(8, 0, 8, 0);

// What the user typed, without the spaces and line feeds that pasting tends to bring along.
QString withoutSpacesAndLineFeeds(QString text)
{
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\n'));
    return text;
}

using harbolink::ui::openLink;

} // namespace

LoginDialogWindow::LoginDialogWindow(QWidget *parent)
    : LoginDialogWindow(parent, Contents::AtConstruction)
{
}

LoginDialogWindow::LoginDialogWindow(QWidget *parent, Contents contents)
    : QDialog(parent)
    , ui(std::make_unique<Ui::LoginDialogWindow>())
{
    if (contents == Contents::AtConstruction) {
        buildContents();
    }
}

LoginDialogWindow::~LoginDialogWindow() = default;

void LoginDialogWindow::buildContents()
{
    if (contentsBuilt) {
        return;
    }
    contentsBuilt = true;
    ui->setupUi(this);
    setWindowFlags(Qt::Window);

    // The sign-in button's own shortcut is Return; Enter on the keypad signs in the same way, and
    // like Return only while the button is shown.
    auto *keypadEnter = new QShortcut(QKeySequence(Qt::Key_Enter), ui->pushButtonSingIn);
    QPushButton *signIn = ui->pushButtonSingIn;
    connect(keypadEnter, &QShortcut::activated, signIn, [signIn] { signIn->animateClick(); });

    // The fields have no frame: keep the typed text off their edges.
    ui->lineEditUsername->setTextMargins(fieldTextMargins);
    ui->lineEditPassword->setTextMargins(fieldTextMargins);
}

void LoginDialogWindow::setVisible(bool visible)
{
    if (visible) {
        buildContents();
    }
    QDialog::setVisible(visible);
}

void LoginDialogWindow::initWindow(const StartupInfo &startupInfo, const QString &username, const QString &password,
                                   bool remember)
{
    buildContents();
    appTitle = startupInfo.value(QStringLiteral("app_title"));
    signupUrl = startupInfo.value(QStringLiteral("signup"));
    forgotPasswordUrl = startupInfo.value(QStringLiteral("forgot_password"));
    // The service has one download page for both mobile apps.
    appStoreUrl = startupInfo.value(QStringLiteral("download"));
    googlePlayUrl = startupInfo.value(QStringLiteral("download"));

    userName = username;
    userPassword = password;
    rememberMe = remember;
    needExit = true;

    const QFont font = harbolink::ui::quicksandFont();
    for (QWidget *widget : std::initializer_list<QWidget *>{
             ui->labelAppLogo, ui->labelOrSingIn, ui->labelSingingIn, ui->labelTryMobileApp, ui->labelForgotPassword,
             ui->pushButtonSingIn, ui->pushButtonCreateAccount, ui->lineEditPassword, ui->lineEditUsername,
             ui->checkBoxRemeberMe}) {
        widget->setFont(font);
    }

    ui->frameLoginAnimation->hide();
    ui->frameLoginAnimation->move(formZoneOrigin);
    showFormState();

    setWindowTitle(appTitle);
    setWindowIcon(QIcon(QLatin1String(harbolink::resources::logo)));

    ui->labelAppName->setText(appTitle);
    ui->lineEditUsername->setText(userName);
    ui->lineEditPassword->setText(userPassword);
    ui->checkBoxRemeberMe->setChecked(rememberMe);
}

QMap<QString, QString> LoginDialogWindow::loginData() const
{
    return capturedLogin;
}

bool LoginDialogWindow::isRememberMe() const
{
    return rememberMe;
}

void LoginDialogWindow::closeEvent(QCloseEvent *event)
{
    // The controller decides what a close means; the window only hides and forgets the login.
    event->ignore();
    hide();
    capturedLogin.clear();
    emit quitAction(needExit);
}

void LoginDialogWindow::keyPressEvent(QKeyEvent *event)
{
    // Escape would otherwise reject the dialog: it would vanish without telling the controller,
    // leaving the program running with no window. It closes the window like its close button.
    if (!harbolink::ui::closeOnEscape(this, event)) {
        QDialog::keyPressEvent(event);
    }
}

void LoginDialogWindow::on_pushButtonSingIn_clicked()
{
    showSigningInState();

    // Only the e-mail address is cleaned up: a space may well be part of a password.
    userName = withoutSpacesAndLineFeeds(ui->lineEditUsername->text());
    userPassword = ui->lineEditPassword->text();
    rememberMe = ui->checkBoxRemeberMe->isChecked();

    capturedLogin.insert(QLatin1String(harbolink::keys::userName), userName);
    capturedLogin.insert(QLatin1String(harbolink::keys::password), userPassword);

    needExit = false;
    emit makeLoginRequest();
}

void LoginDialogWindow::on_pushButtonIos_clicked()
{
    openLink(appStoreUrl);
}

void LoginDialogWindow::on_labelForgotPassword_linkActivated(QString link)
{
    // The label's own target is only a marker; the address comes from the service.
    Q_UNUSED(link)
    openLink(forgotPasswordUrl);
}

void LoginDialogWindow::on_pushButtonAndroid_clicked()
{
    openLink(googlePlayUrl);
}

void LoginDialogWindow::on_pushButtonCreateAccount_clicked()
{
    openLink(signupUrl);
}

void LoginDialogWindow::showFormState()
{
    ui->frameLoginAnimation->hide();
    ui->frameRegisterAndLoginZone->show();
}

void LoginDialogWindow::showSigningInState()
{
    ui->frameRegisterAndLoginZone->hide();
    ui->frameLoginAnimation->show();
}

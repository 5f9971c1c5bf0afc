#pragma once
// What the flow tests share: what the user would have seen (message boxes, balloons), every request
// to end the program, the service's canned answers and small helpers to drive the windows.

#include "AppCoreInspector.h"
#include "Recorder.h"
#include "ServiceReplies.h"
#include "TestService.h"
#include "WidgetFinder.h"
#include "api/NetworkManager.h"
#include "app/AppCore.h"
#include "app/SystemTray.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MessageBoxes.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QList>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <memory>

namespace harbolink::test {

struct ShownBox {
    QString title;
    QString text;
};

struct Balloon {
    QString title;
    QString text;
    QSystemTrayIcon::MessageIcon icon = QSystemTrayIcon::NoIcon;
    int milliseconds = 0;
};

// Records the message boxes (answered at once with Ok) as "box"(title, text), the balloons as
// "balloon"(title, text, icon, milliseconds) and the controller's quitAction(). The program's own
// reaction to quitAction() (stopping the tunnel) runs as always; the event loop's end that it queues
// is taken back unless letQuitThrough is set, so that one process can go through several ways of
// closing.
class FlowRecorder
{
public:
    Recorder events;
    bool letQuitThrough = false;
    // Runs at each quitAction(), after the controller's own receivers.
    std::function<void()> onQuit;
    // Runs at each message box, before the program goes on.
    std::function<void()> onBox;
    // Runs at each balloon message.
    std::function<void()> onBalloon;

    void attach()
    {
        setMessageBoxHandler([this](const QString &title, const QString &text) {
            events.add(QStringLiteral("box"), {title, text});
            if (onBox) {
                onBox();
            }
        });
        setTrayMessageObserver(
            [this](const QString &title, const QString &text, QSystemTrayIcon::MessageIcon icon, int milliseconds) {
                events.add(QStringLiteral("balloon"), {title, text, int(icon), milliseconds});
                if (onBalloon) {
                    onBalloon();
                }
            });
        events.watch(&AppCoreInspector::app(), "quitAction");
        QObject::connect(&AppCoreInspector::app(), &AppCore::quitAction, &context, [this] {
            if (onQuit) {
                onQuit();
            }
            if (!letQuitThrough) {
                // The only queued call to the application object is the end of the event loop.
                QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
            }
        });
    }

    void detach()
    {
        setMessageBoxHandler({});
        setTrayMessageObserver({});
        setSystemTrayAvailableForTesting(std::nullopt);
    }

    QList<ShownBox> boxes() const
    {
        QList<ShownBox> shown;
        for (const Record &box : events.records(QStringLiteral("box"))) {
            shown.append({box.argument(0), box.argument(1)});
        }
        return shown;
    }

    QList<Balloon> balloons() const
    {
        QList<Balloon> shown;
        for (const Record &balloon : events.records(QStringLiteral("balloon"))) {
            shown.append({balloon.argument(0), balloon.argument(1),
                          QSystemTrayIcon::MessageIcon(balloon.arguments.value(2).toInt()),
                          balloon.arguments.value(3).toInt()});
        }
        return shown;
    }

    QStringList balloonTexts() const
    {
        QStringList texts;
        for (const Balloon &balloon : balloons()) {
            texts << balloon.text;
        }
        return texts;
    }

    int quitRequests() const { return events.count(QStringLiteral("quitAction")); }

private:
    QObject context;
};

inline CannedReply jsonReply(const QByteArray &body, int status = 200)
{
    CannedReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

// The requests of that method and path the service has received so far.
inline int requestCount(const TestService &service, const QByteArray &method, const QByteArray &path)
{
    int count = 0;
    for (const RecordedRequest &request : service.requests()) {
        if (request.method == method && request.path == path) {
            ++count;
        }
    }
    return count;
}

// Types the credentials into the login window, sets "Remeber me" and presses the sign-in button.
inline void signIn(const QString &user, const QString &password, bool remember)
{
    QWidget *window = AppCoreInspector::loginWindow();
    auto *userField = child<QLineEdit>(window, "lineEditUsername");
    auto *passwordField = child<QLineEdit>(window, "lineEditPassword");
    userField->clear();
    QTest::keyClicks(userField, user);
    passwordField->clear();
    QTest::keyClicks(passwordField, password);
    child<QCheckBox>(window, "checkBoxRemeberMe")->setChecked(remember);
    QTest::mouseClick(child<QPushButton>(window, "pushButtonSingIn"), Qt::LeftButton);
}

// What a new start does once the service has answered: the login window, filled from the settings.
// True once it is shown.
inline bool startAgain()
{
    AppCoreInspector::loginWindow()->hide();
    QMetaObject::invokeMethod(AppCoreInspector::networkManager(), "makeStartupRequest");
    return QTest::qWaitFor([] { return AppCoreInspector::loginWindow()->isVisible(); }, 5000);
}

// The texts of the tray menu from the top, separators as "-".
inline QStringList trayMenuTexts()
{
    QStringList texts;
    for (const QAction *action : AppCoreInspector::trayMenu()->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace harbolink::test

// The throwaway users of ThrowawayUser for shell scripts:
//
//   harbolink-throwaway-user create [--group GROUP] [--owner PID]
//       makes a user, prints its name; it counts as left over once process PID (default: the
//       caller) has ended. Exits with 77 and the reason on standard error where no user can be
//       made (77 is what CTest's SKIP_RETURN_CODE and most test drivers take for "skipped").
//   harbolink-throwaway-user remove NAME
//   harbolink-throwaway-user remove-leftovers
//
// A script runs a command as the user with setpriv or runuser, for example
//   user=$(harbolink-throwaway-user create --group harbolink --owner $$) || exit $?
//   setpriv --reuid="$user" --regid="$user" --init-groups -- id
//   harbolink-throwaway-user remove "$user"
#include "ThrowawayUser.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

int usage()
{
    std::fputs("usage: harbolink-throwaway-user create [--group GROUP] [--owner PID]\n"
               "       harbolink-throwaway-user remove NAME\n"
               "       harbolink-throwaway-user remove-leftovers\n",
               stderr);
    return 2;
}

void printLine(FILE *stream, const QString &text)
{
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty()) {
        return usage();
    }
    const QString action = arguments.takeFirst();
    using harbolink::test::ThrowawayUser;

    if (action == QLatin1String("create")) {
        QString group;
        qint64 owner = ::getppid();
        while (arguments.size() >= 2) {
            const QString option = arguments.takeFirst();
            const QString value = arguments.takeFirst();
            bool number = true;
            if (option == QLatin1String("--group")) {
                group = value;
            } else if (option == QLatin1String("--owner")) {
                owner = value.toLongLong(&number);
            }
            if (!number || (option != QLatin1String("--group") && option != QLatin1String("--owner"))) {
                return usage();
            }
        }
        if (!arguments.isEmpty()) {
            return usage();
        }
        const QString unavailable = ThrowawayUser::whyUnavailable();
        if (!unavailable.isEmpty()) {
            printLine(stderr, unavailable);
            return 77;
        }
        ThrowawayUser user(group, owner);
        if (!user.isValid()) {
            printLine(stderr, user.error());
            return 1;
        }
        printLine(stdout, user.release());
        return 0;
    }
    if (action == QLatin1String("remove") && arguments.size() == 1) {
        QString error;
        if (!ThrowawayUser::remove(arguments.first(), &error)) {
            printLine(stderr, error);
            return 1;
        }
        return 0;
    }
    if (action == QLatin1String("remove-leftovers") && arguments.isEmpty()) {
        for (const QString &name : ThrowawayUser::removeLeftovers()) {
            printLine(stdout, name);
        }
        return 0;
    }
    return usage();
}

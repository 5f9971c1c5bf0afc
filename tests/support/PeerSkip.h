#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

namespace harbolink::test {

// Whether a missing peer is a failure: CI sets HARBOLINK_REQUIRE_PEERS=1 (.ci/run), because there
// every peer the tests talk to (Debian's OpenVPN, Xvfb, root, the shadow tools, ...) must be present.
inline bool peersRequired()
{
    const QByteArray value = qgetenv("HARBOLINK_REQUIRE_PEERS");
    return !value.isEmpty() && value != "0";
}

inline QByteArray peerSkipText(const char *reason)
{
    return QByteArray(reason);
}
inline QByteArray peerSkipText(const QString &reason)
{
    return reason.toUtf8();
}

} // namespace harbolink::test

// Skips the current test because a real peer it needs is missing here, with the reason; a failure
// instead where peers are required. For something the machine is documented not to have, use QSKIP.
#define HARBOLINK_SKIP_WITHOUT_PEER(reason)                                                                            \
    do {                                                                                                               \
        const QByteArray harbolinkPeerReason = ::harbolink::test::peerSkipText(reason);                                \
        if (::harbolink::test::peersRequired()) {                                                                      \
            QFAIL(QByteArray("peer required (HARBOLINK_REQUIRE_PEERS) but missing: " + harbolinkPeerReason)            \
                      .constData());                                                                                   \
        }                                                                                                              \
        QSKIP(harbolinkPeerReason.constData());                                                                        \
    } while (false)

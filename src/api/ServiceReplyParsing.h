#pragma once
// The service's JSON replies read into the records the rest of the client uses. Plain functions of
// the reply body: no network, no state.

#include "records/ServiceRecords.h"

#include <QByteArray>

#include <optional>

namespace harbolink::api {

// Members that are missing or of another JSON type read as empty texts (false for the flags); a body
// that is no JSON document, or an empty one, gives no record at all. An array document reads as an
// empty object.

// The nine StartupInfo keys; each link is the "domain" value followed by the link's path.
std::optional<StartupInfo> parseStartupReply(const QByteArray &body);

// The login verdict: "login" and "connection" from "access", and the top-level "message".
struct LoginReply {
    LoginFlags flags;
    LoginInfo info;
};
std::optional<LoginReply> parseLoginReply(const QByteArray &body);

// One record of nine keys per element of "servers", in their order (none when it is no array).
std::optional<ServerList> parseServerListReply(const QByteArray &body);

} // namespace harbolink::api

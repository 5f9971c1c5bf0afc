#pragma once
// The configuration the helper gives OpenVPN: only the directives the allow-list accepts, rendered
// anew, never the text as it came.

#include <string>
#include <string_view>

namespace harbolink::helper {

// The text without the log line the client appends at its very end ("log-append openvpn.log"):
// the helper reads OpenVPN's output itself, and the relay writes that log as the user.
std::string_view withoutClientLogLine(std::string_view text);

struct SessionConfig {
    bool accepted = false;
    std::string text;    // what OpenVPN reads, when accepted
    std::string refusal; // the line the relay prints, when not
};

SessionConfig buildSessionConfig(std::string_view clientText);

} // namespace harbolink::helper

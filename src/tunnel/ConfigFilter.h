#pragma once
// The allow-list for a served OpenVPN configuration. The served text is read the way OpenVPN 2.6
// reads a configuration file (quotes, backslash escapes, comments, "--" prefixes, CR, inline
// <tag> blocks, "setenv opt"), and only known client directives pass: nothing that runs a
// program, loads code, reads or writes a file the server names, or talks to the management
// interface. What passes is rendered anew, so OpenVPN never reads the served text itself.
//
// Plain C++17 without Qt: the privileged tunnel helper links it as well.

#include <string>
#include <string_view>
#include <vector>

namespace harbolink::config {

struct Directive {
    std::string name;              // as OpenVPN knows it: no "--" prefix; for an inline block, the tag ("ca")
    std::vector<std::string> args; // unquoted, unescaped arguments
    std::string inlineBody;        // the body of an inline block <ca>...</ca>
    bool isInline = false;

    friend bool operator==(const Directive &a, const Directive &b)
    {
        return a.name == b.name && a.args == b.args && a.inlineBody == b.inlineBody && a.isInline == b.isInline;
    }
    friend bool operator!=(const Directive &a, const Directive &b) { return !(a == b); }
};

struct FilterResult {
    bool accepted = false;
    std::string refused; // the refused directive's name as OpenVPN would understand it; empty when accepted
    std::string reason;  // short English reason, one of the texts below
    std::vector<Directive> directives; // the accepted directives in order; any served management* line dropped
};

// The reasons a configuration is refused.
inline constexpr char reasonRunsPrograms[] = "runs programs";
inline constexpr char reasonFiles[] = "reads or writes files";
inline constexpr char reasonManagement[] = "management";
inline constexpr char reasonUnknown[] = "unknown directive";
// A directive OpenVPN knows that a client of this service has no use for (server options,
// ignore-unknown-option, a user to switch to, ...).
inline constexpr char reasonNotAllowed[] = "not allowed";
// Text that OpenVPN would refuse or read differently from a plain reading: an open quote, a stray
// backslash, a line of more than 253 bytes, a NUL byte, a control character in an argument, an
// inline block without its end, text after the end tag, a wrong number of arguments.
inline constexpr char reasonMalformed[] = "malformed";

// The first refused directive ends the reading: the result then holds no directives.
FilterResult filterConfiguration(std::string_view text);

// OpenVPN syntax, one directive a line, every argument quoted and escaped where it needs it, so that
// filterConfiguration reads back the same directives. Meant for the output of filterConfiguration.
std::string renderConfiguration(const std::vector<Directive> &directives);

} // namespace harbolink::config

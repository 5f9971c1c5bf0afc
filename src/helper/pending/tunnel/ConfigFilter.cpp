// Temporary stand-in for the configuration filter, until the filter itself is merged: a crude
// allow-list, enough for the helper's tests.
#include "tunnel/ConfigFilter.h"

#include <set>
#include <sstream>

namespace harbolink::config {

// Reads the text line by line. A line "<name>" opens an inline directive whose raw lines are
// collected until "</name>", and inline names are not checked against the allow-list. "management"
// lines are dropped silently. The first directive not on the list refuses the whole text and
// clears the list. A block still open at the end of the text is accepted as collected.
FilterResult filterConfiguration(std::string_view text)
{
    static const std::set<std::string> allowed = {
        "client",         "dev",         "proto",           "remote",
        "nobind",         "disable-dco", "remote-cert-tls", "verify-x509-name",
        "auth-user-pass", "verb",        "persist-key",     "persist-tun",
        "cipher",         "auth",        "resolv-retry"};
    FilterResult result;
    std::istringstream lines{std::string(text)};
    std::string line;
    // This pointer into the vector stays valid because nothing is pushed while a block is open.
    Directive *open = nullptr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (open) {
            if (line == "</" + open->name + ">") {
                open = nullptr;
            } else {
                open->inlineBody += line + '\n';
            }
            continue;
        }
        std::istringstream words(line);
        std::string name;
        // The name is never empty after a successful read, so name[0] exists. Lines starting with
        // # or ; and blank lines are skipped.
        if (!(words >> name) || name[0] == '#' || name[0] == ';') {
            continue;
        }
        // "<ca>" opens a block named "ca"; a bare "<>" is treated as an ordinary name.
        if (name.size() > 2 && name.front() == '<' && name.back() == '>') {
            result.directives.push_back({name.substr(1, name.size() - 2), {}, {}, true});
            open = &result.directives.back();
            continue;
        }
        if (name == "management") {
            continue;
        }
        if (!allowed.count(name)) {
            result.refused = name;
            result.reason = "not allowed";
            result.directives.clear();
            return result;
        }
        Directive directive{name, {}, {}, false};
        // Arguments are split on whitespace.
        for (std::string word; words >> word;) {
            directive.args.push_back(word);
        }
        result.directives.push_back(directive);
    }
    result.accepted = true;
    return result;
}

// Each directive becomes one line of name and arguments separated by single spaces. Inline bodies
// are written back verbatim between their tags.
std::string renderConfiguration(const std::vector<Directive> &directives)
{
    std::string text;
    for (const Directive &directive : directives) {
        if (directive.isInline) {
            text += '<' + directive.name + ">\n" + directive.inlineBody + "</" + directive.name + ">\n";
            continue;
        }
        text += directive.name;
        for (const std::string &arg : directive.args) {
            text += ' ' + arg;
        }
        text += '\n';
    }
    return text;
}

} // namespace harbolink::config

#include "tunnel/ConfigFilter.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace harbolink::config {

namespace {

// OpenVPN reads a configuration file with fgets into 256 bytes and refuses a line that fills the
// buffer: with its line feed, a line may hold 254 bytes, so 253 besides the line feed.
constexpr std::size_t maxLineLength = 253;
// OpenVPN keeps the first 16 words of a line (the directive and 15 arguments) and drops the rest
// without a word.
constexpr std::size_t maxWords = 16;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

enum class Kind { Allowed, RunsPrograms, Files, Management, NotAllowed };
// Whether a directive may come as an inline block <name>...</name>.
enum class InlineUse { Never, Only, Either };

struct Rule {
    std::string_view name;
    Kind kind;
    int minArgs = 0;
    int maxArgs = 0;
    InlineUse inlineUse = InlineUse::Never;
    bool inConnection = false; // allowed inside a <connection> block as well
};

constexpr int anyCount = int(maxWords) - 1;

// clang-format off
const Rule rules[] = {
    // Connection.
    {"client", Kind::Allowed, 0, 0},
    {"pull", Kind::Allowed, 0, 0},
    {"tls-client", Kind::Allowed, 0, 0},
    {"dev", Kind::Allowed, 1, 1},
    {"dev-type", Kind::Allowed, 1, 1},
    {"topology", Kind::Allowed, 1, 1},
    {"proto", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"remote", Kind::Allowed, 1, 3, InlineUse::Never, true},
    {"port", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"rport", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"remote-random", Kind::Allowed, 0, 0},
    {"remote-random-hostname", Kind::Allowed, 0, 0},
    {"resolv-retry", Kind::Allowed, 1, 1},
    {"nobind", Kind::Allowed, 0, 0, InlineUse::Never, true},
    {"persist-key", Kind::Allowed, 0, 0},
    {"persist-tun", Kind::Allowed, 0, 0},
    {"connect-retry", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"connect-retry-max", Kind::Allowed, 1, 1},
    {"connect-timeout", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"server-poll-timeout", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"explicit-exit-notify", Kind::Allowed, 0, 1, InlineUse::Never, true},
    {"float", Kind::Allowed, 0, 0, InlineUse::Never, true},
    {"keepalive", Kind::Allowed, 2, 2},
    {"ping", Kind::Allowed, 1, 1},
    {"ping-restart", Kind::Allowed, 1, 1},
    {"ping-exit", Kind::Allowed, 1, 1},
    {"ping-timer-rem", Kind::Allowed, 0, 0},
    {"inactive", Kind::Allowed, 1, 2},
    {"tun-mtu", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"tun-mtu-extra", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"link-mtu", Kind::Allowed, 1, 1, InlineUse::Never, true},
    {"fragment", Kind::Allowed, 1, 2, InlineUse::Never, true},
    {"mssfix", Kind::Allowed, 0, 2, InlineUse::Never, true},
    {"mtu-disc", Kind::Allowed, 1, 1},
    {"sndbuf", Kind::Allowed, 1, 1},
    {"rcvbuf", Kind::Allowed, 1, 1},
    {"fast-io", Kind::Allowed, 0, 0},
    {"disable-dco", Kind::Allowed, 0, 0},
    {"allow-pull-fqdn", Kind::Allowed, 0, 0},
    {"tun-ipv6", Kind::Allowed, 0, 0},
    // Crypto.
    {"cipher", Kind::Allowed, 1, 1},
    {"data-ciphers", Kind::Allowed, 1, 1},
    {"data-ciphers-fallback", Kind::Allowed, 1, 1},
    {"ncp-ciphers", Kind::Allowed, 1, 1},
    {"auth", Kind::Allowed, 1, 1},
    {"tls-cipher", Kind::Allowed, 1, 1},
    {"tls-ciphersuites", Kind::Allowed, 1, 1},
    {"tls-groups", Kind::Allowed, 1, 1},
    {"tls-cert-profile", Kind::Allowed, 1, 1},
    {"tls-version-min", Kind::Allowed, 1, 2},
    {"tls-version-max", Kind::Allowed, 1, 1},
    {"tls-timeout", Kind::Allowed, 1, 1},
    {"hand-window", Kind::Allowed, 1, 1},
    {"tran-window", Kind::Allowed, 1, 1},
    {"tls-exit", Kind::Allowed, 0, 0},
    {"remote-cert-tls", Kind::Allowed, 1, 1},
    {"remote-cert-ku", Kind::Allowed, 1, anyCount},
    {"remote-cert-eku", Kind::Allowed, 1, 1},
    {"ns-cert-type", Kind::Allowed, 1, 1},
    {"verify-x509-name", Kind::Allowed, 1, 2},
    {"key-direction", Kind::Allowed, 1, 1},
    {"reneg-sec", Kind::Allowed, 1, 2},
    {"reneg-bytes", Kind::Allowed, 1, 1},
    {"reneg-pkts", Kind::Allowed, 1, 1},
    {"replay-window", Kind::Allowed, 1, 2},
    {"mute-replay-warnings", Kind::Allowed, 0, 0},
    {"auth-nocache", Kind::Allowed, 0, 0},
    {"auth-retry", Kind::Allowed, 1, 1},
    // Without an argument OpenVPN asks for the credentials; the client names its own file.
    {"auth-user-pass", Kind::Allowed, 0, 0},
    // Keys and certificates only inline: their other form names a file.
    {"ca", Kind::Allowed, 0, 0, InlineUse::Only},
    {"cert", Kind::Allowed, 0, 0, InlineUse::Only},
    {"key", Kind::Allowed, 0, 0, InlineUse::Only},
    {"extra-certs", Kind::Allowed, 0, 0, InlineUse::Only},
    {"pkcs12", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-auth", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-crypt", Kind::Allowed, 0, 0, InlineUse::Only},
    {"tls-crypt-v2", Kind::Allowed, 0, 0, InlineUse::Only},
    {"crl-verify", Kind::Allowed, 0, 0, InlineUse::Only},
    {"peer-fingerprint", Kind::Allowed, 1, 1, InlineUse::Either},
    // Compression: OpenVPN 2.6 then only takes compressed packets and sends none.
    {"comp-lzo", Kind::Allowed, 0, 1},
    {"compress", Kind::Allowed, 0, 1},
    // Routing.
    {"redirect-gateway", Kind::Allowed, 0, 5},
    {"redirect-private", Kind::Allowed, 0, 5},
    {"route", Kind::Allowed, 1, 4},
    {"route-ipv6", Kind::Allowed, 1, 3},
    {"route-gateway", Kind::Allowed, 1, 1},
    {"route-metric", Kind::Allowed, 1, 1},
    {"route-delay", Kind::Allowed, 0, 2},
    {"route-nopull", Kind::Allowed, 0, 0},
    {"pull-filter", Kind::Allowed, 2, 2},
    {"dhcp-option", Kind::Allowed, 1, 2},
    {"ifconfig-nowarn", Kind::Allowed, 0, 0},
    // Output. Above 6, OpenVPN logs the session's keys.
    {"verb", Kind::Allowed, 1, 1},
    {"mute", Kind::Allowed, 1, 1},
    // 0 or 1: OpenVPN may call the system's own network programs, never a script.
    {"script-security", Kind::Allowed, 1, 1},
#ifdef _WIN32
    {"block-outside-dns", Kind::Allowed, 0, 0},
    {"register-dns", Kind::Allowed, 0, 0},
    {"ip-win32", Kind::Allowed, 1, 3},
    {"route-method", Kind::Allowed, 1, 1},
    {"windows-driver", Kind::Allowed, 1, 1},
#endif

    // Run programs or load code.
    {"up", Kind::RunsPrograms}, {"down", Kind::RunsPrograms}, {"down-pre", Kind::RunsPrograms},
    {"up-delay", Kind::RunsPrograms}, {"up-restart", Kind::RunsPrograms}, {"route-up", Kind::RunsPrograms},
    {"route-pre-down", Kind::RunsPrograms}, {"ipchange", Kind::RunsPrograms}, {"tls-verify", Kind::RunsPrograms},
    {"tls-crypt-v2-verify", Kind::RunsPrograms}, {"auth-user-pass-verify", Kind::RunsPrograms},
    {"client-connect", Kind::RunsPrograms}, {"client-disconnect", Kind::RunsPrograms},
    {"client-crresponse", Kind::RunsPrograms}, {"learn-address", Kind::RunsPrograms},
    {"plugin", Kind::RunsPrograms}, {"iproute", Kind::RunsPrograms}, {"engine", Kind::RunsPrograms},
    {"providers", Kind::RunsPrograms}, {"pkcs11-providers", Kind::RunsPrograms},
    {"pkcs11-id", Kind::RunsPrograms}, {"pkcs11-id-management", Kind::RunsPrograms},
    // The environment of the programs OpenVPN runs (LD_PRELOAD, PATH, ...).
    {"setenv", Kind::RunsPrograms}, {"setenv-safe", Kind::RunsPrograms},

    // Read or write files that the server names.
    {"log", Kind::Files}, {"log-append", Kind::Files}, {"status", Kind::Files}, {"writepid", Kind::Files},
    {"cd", Kind::Files}, {"chroot", Kind::Files}, {"config", Kind::Files}, {"daemon", Kind::Files},
    {"syslog", Kind::Files}, {"tmp-dir", Kind::Files}, {"replay-persist", Kind::Files},
    {"ifconfig-pool-persist", Kind::Files}, {"client-config-dir", Kind::Files}, {"tls-export-cert", Kind::Files},
    {"dev-node", Kind::Files}, {"capath", Kind::Files}, {"secret", Kind::Files}, {"dh", Kind::Files},
    {"askpass", Kind::Files}, {"http-proxy-user-pass", Kind::Files}, {"auth-gen-token-secret", Kind::Files},
    {"cryptoapicert", Kind::Files},

    // OpenVPN's management interface belongs to the client.
    {"management", Kind::Management},

    // Known to OpenVPN, of no use to this client.
    {"ignore-unknown-option", Kind::NotAllowed}, {"user", Kind::NotAllowed}, {"group", Kind::NotAllowed},
    {"server", Kind::NotAllowed}, {"server-bridge", Kind::NotAllowed}, {"mode", Kind::NotAllowed},
    {"tls-server", Kind::NotAllowed}, {"machine-readable-output", Kind::NotAllowed},
    {"allow-compression", Kind::NotAllowed}, {"http-proxy", Kind::NotAllowed}, {"socks-proxy", Kind::NotAllowed},
    {"http-proxy-option", Kind::NotAllowed}, {"echo", Kind::NotAllowed}, {"parameter", Kind::NotAllowed},
    {"push", Kind::NotAllowed}, {"ifconfig", Kind::NotAllowed}, {"lladdr", Kind::NotAllowed},
    {"mlock", Kind::NotAllowed}, {"nice", Kind::NotAllowed}, {"status-version", Kind::NotAllowed},
};
// clang-format on

constexpr std::string_view connectionTag = "connection";

const Rule *findRule(std::string_view name)
{
    static const std::unordered_map<std::string_view, const Rule *> byName = [] {
        std::unordered_map<std::string_view, const Rule *> map;
        for (const Rule &rule : rules) {
            map.emplace(rule.name, &rule);
        }
        return map;
    }();
    const auto found = byName.find(name);
    return found == byName.end() ? nullptr : found->second;
}

// OpenVPN's own test for blanks: isspace in the C locale, and the end of the text.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\0';
}

bool isControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

// Splits one line into words as OpenVPN does: blanks separate words; "#" or ";" where a word would
// begin ends the line (also after a backslash); "..." takes backslash escapes of \, " and blanks;
// '...' takes everything up to the next '; outside single quotes a backslash escapes \, " or a
// blank, and any other escape is an error. The line holds its line feed when it had one, as
// OpenVPN's does. False for a line that OpenVPN refuses; words beyond maxWords + 1 are not kept.
bool splitWords(std::string_view line, std::vector<std::string> &words)
{
    enum State { Initial, Quoted, SingleQuoted, Unquoted };
    State state = Initial;
    bool backslash = false;
    std::string word;
    words.clear();

    for (std::size_t i = 0; i <= line.size(); ++i) {
        const char in = i < line.size() ? line[i] : '\0';
        char out = '\0';
        bool done = false;

        if (!backslash && in == '\\' && state != SingleQuoted) {
            backslash = true;
            continue;
        }
        if (state == Initial) {
            if (!isBlank(in)) {
                if (in == ';' || in == '#') {
                    break;
                }
                if (!backslash && in == '"') {
                    state = Quoted;
                } else if (!backslash && in == '\'') {
                    state = SingleQuoted;
                } else {
                    out = in;
                    state = Unquoted;
                }
            }
        } else if (state == Unquoted) {
            if (!backslash && isBlank(in)) {
                done = true;
            } else {
                out = in;
            }
        } else if (state == Quoted) {
            if (!backslash && in == '"') {
                done = true;
            } else {
                out = in;
            }
        } else if (in == '\'') {
            done = true;
        } else {
            out = in;
        }
        if (backslash && out != '\0' && out != '\\' && out != '"' && !isBlank(out)) {
            return false;
        }
        backslash = false;
        if (out != '\0') {
            word += out;
        }
        if (done) {
            words.push_back(std::move(word));
            word.clear();
            state = Initial;
            if (words.size() > maxWords) {
                return true;
            }
        }
    }
    return state == Initial;
}

// A name for a line that cannot be read: its first word as far as it goes, printable ASCII only,
// else its number.
std::string roughName(std::string_view line, int lineNumber)
{
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start])) {
        ++start;
    }
    std::string name;
    for (std::size_t i = start; i < line.size() && !isBlank(line[i]) && name.size() < 40; ++i) {
        if (line[i] > ' ' && line[i] < 0x7f) {
            name += line[i];
        }
    }
    if (name.size() >= 3 && name.compare(0, 2, "--") == 0) {
        name.erase(0, 2);
    }
    return name.empty() ? "line " + std::to_string(lineNumber) : name;
}

// "--up" is read as "up"; "--" alone is not.
std::string withoutDoubleDash(std::string word)
{
    if (word.size() >= 3 && word.compare(0, 2, "--") == 0) {
        word.erase(0, 2);
    }
    return word;
}

bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool needsQuotes(std::string_view word)
{
    if (word.empty()) {
        return true;
    }
    return std::any_of(word.begin(), word.end(),
                       [](char c) { return isBlank(c) || c == '"' || c == '\'' || c == '\\' || c == '#' || c == ';'; });
}

void appendWord(std::string &out, std::string_view word)
{
    if (!needsQuotes(word)) {
        out += word;
        return;
    }
    out += '"';
    for (const char c : word) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

std::string renderLine(const Directive &directive)
{
    std::string line;
    appendWord(line, directive.name);
    for (const std::string &arg : directive.args) {
        line += ' ';
        appendWord(line, arg);
    }
    line += '\n';
    return line;
}

struct Verdict {
    enum Outcome { Accept, Drop, Refuse } outcome = Accept;
    const char *reason = nullptr;
    std::string refused; // a directive inside a <connection> block; else the directive itself
};

Verdict refuse(const char *reason)
{
    return {Verdict::Refuse, reason, std::string()};
}

const char *reasonOf(Kind kind)
{
    switch (kind) {
    case Kind::RunsPrograms:
        return reasonRunsPrograms;
    case Kind::Files:
        return reasonFiles;
    case Kind::Management:
        return reasonManagement;
    case Kind::NotAllowed:
    case Kind::Allowed:
        break;
    }
    return reasonNotAllowed;
}

class Reader
{
public:
    Reader(std::string_view text, bool connectionBlock)
        : text(text)
        , connectionBlock(connectionBlock)
    {
    }

    FilterResult read();

private:
    // The next line with its line feed, if it has one; false at the end of the text.
    bool nextLine(std::string_view &line);
    bool readInlineBody(std::string_view tag, std::string &body);
    Verdict judge(Directive &directive) const;
    Verdict judgeConnection(Directive &directive) const;

    std::string_view text;
    std::size_t position = 0;
    bool connectionBlock;
};

bool Reader::nextLine(std::string_view &line)
{
    if (position >= text.size()) {
        return false;
    }
    const std::size_t end = text.find('\n', position);
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    line = text.substr(position, next - position);
    position = next;
    return true;
}

bool Reader::readInlineBody(std::string_view tag, std::string &body)
{
    const std::string endTag = "</" + std::string(tag) + ">";
    std::string_view line;
    while (nextLine(line)) {
        const std::string_view content = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (content.size() > maxLineLength) {
            return false;
        }
        std::size_t start = 0;
        while (start < line.size() && line[start] != '\0' && isBlank(line[start])) {
            ++start;
        }
        if (line.compare(start, endTag.size(), endTag) == 0) {
            // OpenVPN ignores the rest of the end tag's line; a line with more on it is not taken.
            const std::string_view rest = line.substr(start + endTag.size());
            return std::all_of(rest.begin(), rest.end(), isBlank);
        }
        body += line;
    }
    return false;
}

Verdict Reader::judgeConnection(Directive &directive) const
{
    if (connectionBlock) {
        return refuse(reasonNotAllowed);
    }
    Reader inner(directive.inlineBody, true);
    const FilterResult result = inner.read();
    if (!result.accepted) {
        for (const char *reason :
             {reasonRunsPrograms, reasonFiles, reasonManagement, reasonUnknown, reasonNotAllowed}) {
            if (result.reason == reason) {
                return {Verdict::Refuse, reason, result.refused};
            }
        }
        return {Verdict::Refuse, reasonMalformed, result.refused};
    }
    // The block is kept as its directives render, never as served.
    directive.inlineBody = renderConfiguration(result.directives);
    return {};
}

Verdict Reader::judge(Directive &directive) const
{
    if (directive.isInline && directive.name == connectionTag) {
        return judgeConnection(directive);
    }
    const Rule *rule = findRule(directive.name);
    if (!rule) {
        if (directive.name.compare(0, 11, "management-") == 0) {
            return refuse(reasonManagement);
        }
        return refuse(reasonUnknown);
    }
    if (rule->kind == Kind::Management && !directive.isInline && !connectionBlock) {
        // The client opens its own management interface; the served one is left out.
        return {Verdict::Drop, nullptr, std::string()};
    }
    if (rule->kind != Kind::Allowed) {
        return refuse(reasonOf(rule->kind));
    }
    if (connectionBlock && !rule->inConnection) {
        return refuse(reasonNotAllowed);
    }

    const int argCount = int(directive.args.size());
    if (directive.isInline) {
        return rule->inlineUse == InlineUse::Never ? refuse(reasonNotAllowed) : Verdict{};
    }
    if (rule->inlineUse == InlineUse::Only) {
        return refuse(argCount > 0 ? reasonFiles : reasonMalformed);
    }
    if (directive.name == "auth-user-pass" && argCount > 0) {
        return refuse(reasonFiles);
    }
    if (argCount < rule->minArgs || argCount > rule->maxArgs) {
        return refuse(reasonMalformed);
    }
    if (directive.name == "script-security" && directive.args[0] != "0" && directive.args[0] != "1") {
        return refuse(reasonRunsPrograms);
    }
    if (directive.name == "verb"
        && (!isDecimal(directive.args[0]) || directive.args[0].size() > 1 || directive.args[0][0] > '6')) {
        return refuse(reasonNotAllowed);
    }
    if (renderLine(directive).size() - 1 > maxLineLength) {
        // OpenVPN would not read the line that the directive renders to.
        return refuse(reasonMalformed);
    }
    return {};
}

FilterResult Reader::read()
{
    FilterResult result;
    int lineNumber = 0;
    const auto refuseWith = [&result, &lineNumber](std::string name, const char *reason) {
        result.accepted = false;
        // A name that cannot be shown as it is (empty, or with control characters) is named by its line.
        const bool showable = !name.empty() && std::none_of(name.begin(), name.end(), isControl);
        result.refused = showable ? std::move(name) : "line " + std::to_string(lineNumber);
        result.reason = reason;
        result.directives.clear();
        return result;
    };

    const std::size_t nul = text.find('\0');
    if (nul != std::string_view::npos) {
        const std::size_t lineStart = text.rfind('\n', nul);
        const std::size_t from = lineStart == std::string_view::npos ? 0 : lineStart + 1;
        return refuseWith(roughName(text.substr(from, nul - from),
                                    int(std::count(text.begin(), text.begin() + std::ptrdiff_t(from), '\n')) + 1),
                          reasonMalformed);
    }

    std::string_view line;
    std::vector<std::string> words;
    while (nextLine(line)) {
        ++lineNumber;
        const std::string_view content = line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
        if (content.size() > maxLineLength) {
            return refuseWith(roughName(line, lineNumber), reasonMalformed);
        }
        if (lineNumber == 1 && !connectionBlock && line.compare(0, byteOrderMark.size(), byteOrderMark) == 0) {
            line.remove_prefix(byteOrderMark.size());
        }

        if (!splitWords(line, words)) {
            return refuseWith(roughName(line, lineNumber), reasonMalformed);
        }
        if (words.empty()) {
            continue;
        }
        if (words.size() > maxWords) {
            return refuseWith(withoutDoubleDash(words[0]), reasonMalformed);
        }

        Directive directive;
        std::string first = withoutDoubleDash(words[0]);
        if (words.size() == 1 && first.size() >= 2 && first.front() == '<' && first.back() == '>') {
            directive.name = first.substr(1, first.size() - 2);
            directive.isInline = true;
            if (!readInlineBody(directive.name, directive.inlineBody)) {
                return refuseWith(directive.name, reasonMalformed);
            }
        } else if (first == "setenv" && words.size() >= 2 && words[1] == "opt") {
            // OpenVPN reads "setenv opt X ..." as X, only more forgiving when it does not know X.
            if (words.size() < 3) {
                return refuseWith("setenv", reasonMalformed);
            }
            directive.name = words[2];
            directive.args.assign(words.begin() + 3, words.end());
        } else {
            directive.name = std::move(first);
            directive.args.assign(words.begin() + 1, words.end());
        }

        for (const std::string &arg : directive.args) {
            if (std::any_of(arg.begin(), arg.end(), isControl)) {
                return refuseWith(directive.name, reasonMalformed);
            }
        }
        if (std::any_of(directive.name.begin(), directive.name.end(), isControl)) {
            return refuseWith(directive.name, reasonMalformed);
        }

        const Verdict verdict = judge(directive);
        if (verdict.outcome == Verdict::Refuse) {
            return refuseWith(verdict.refused.empty() ? directive.name : verdict.refused, verdict.reason);
        }
        if (verdict.outcome == Verdict::Accept) {
            result.directives.push_back(std::move(directive));
        }
    }
    result.accepted = true;
    return result;
}

} // namespace

FilterResult filterConfiguration(std::string_view text)
{
    return Reader(text, false).read();
}

std::string renderConfiguration(const std::vector<Directive> &directives)
{
    std::string out;
    for (const Directive &directive : directives) {
        if (!directive.isInline) {
            out += renderLine(directive);
            continue;
        }
        out += '<';
        out += directive.name;
        out += ">\n";
        out += directive.inlineBody;
        if (!directive.inlineBody.empty() && directive.inlineBody.back() != '\n') {
            out += '\n';
        }
        out += "</";
        out += directive.name;
        out += ">\n";
    }
    return out;
}

} // namespace harbolink::config

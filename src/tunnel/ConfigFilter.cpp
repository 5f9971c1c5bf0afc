#include "tunnel/ConfigFilter.h"

#include "tunnel/ConfigRules.h"

#include <algorithm>
#include <cstddef>

namespace harbolink::config {

namespace {

// OpenVPN reads a configuration file with fgets into 256 bytes and refuses a line that fills the
// buffer: with its line feed, a line may hold 254 bytes, so 253 besides the line feed.
constexpr std::size_t maxLineLength = 253;

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

constexpr std::string_view connectionTag = "connection";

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

#include "SessionConfig.h"

#include "Wire.h"
#include "tunnel/ConfigFilter.h"

namespace harbolink::helper {

namespace {

constexpr std::string_view clientLogLine = "log-append openvpn.log";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmedEnd(std::string_view text)
{
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

} // namespace

std::string_view withoutClientLogLine(std::string_view text)
{
    const std::string_view trimmed = trimmedEnd(text);
    if (trimmed.size() < clientLogLine.size()
        || trimmed.substr(trimmed.size() - clientLogLine.size()) != clientLogLine) {
        return text;
    }
    // The client may have glued it to the end of the served text's last line.
    return trimmed.substr(0, trimmed.size() - clientLogLine.size());
}

SessionConfig buildSessionConfig(std::string_view clientText)
{
    SessionConfig config;
    const config::FilterResult filtered = config::filterConfiguration(withoutClientLogLine(clientText));
    if (!filtered.accepted) {
        config.refusal = std::string(refusedPrefix) + '"' + filtered.refused + "\" (" + filtered.reason + ")";
        return config;
    }
    config.accepted = true;
    config.text = config::renderConfiguration(filtered.directives);
    return config;
}

} // namespace harbolink::helper

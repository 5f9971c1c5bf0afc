#pragma once
// Temporary copy of the configuration filter's declarations, until the filter itself is merged.
#include <string>
#include <string_view>
#include <vector>

namespace harbolink::config {
struct Directive {
    std::string name;
    std::vector<std::string> args;
    std::string inlineBody;
    bool isInline = false;
};
struct FilterResult {
    bool accepted = false;
    std::string refused;
    std::string reason;
    std::vector<Directive> directives;
};
FilterResult filterConfiguration(std::string_view text);
std::string renderConfiguration(const std::vector<Directive> &directives);
} // namespace harbolink::config

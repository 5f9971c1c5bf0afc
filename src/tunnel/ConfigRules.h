#pragma once
// The allow-list's table: every directive a served configuration may name, what it does and how
// many arguments it takes. Internal to the configuration filter.

#include <cstddef>
#include <string_view>

namespace harbolink::config {

// OpenVPN keeps the first 16 words of a line (the directive and 15 arguments) and drops the rest
// without a word.
inline constexpr std::size_t maxWords = 16;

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

inline constexpr int anyCount = int(maxWords) - 1;

// The rule of a directive OpenVPN knows; null for a name it does not.
const Rule *findRule(std::string_view name);

} // namespace harbolink::config

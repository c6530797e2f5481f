// Errors in a model description. They end the run like a plug-in's fatal
// message, naming the file, the line and the keyword or section at fault.
#pragma once

#include <string>
#include <string_view>

#include <toml++/toml.h>

namespace quarn::command {

// The caller name of every message of the quarn command itself.
inline constexpr std::string_view commandcaller = "quarn";

// "file:line" of a node of the description (line 0: no position known).
std::string where(const std::string& file, const toml::source_region& source);
std::string where(const std::string& file, const toml::node& node);

// Throws quarn::fatal_error with caller "quarn" and the text
// "file:line: text".
[[noreturn]] void descriptionerror(const std::string& origin, const std::string& text);

// "a string", "an integer", ... for messages.
std::string describe(const toml::node& node);

}  // namespace quarn::command

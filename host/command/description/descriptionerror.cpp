/*
 * Builds the position prefix and the exception for errors in a model description, so that callers
 * pass a node and a text and the command line prints the result without adding a caller name.
 */
#include "descriptionerror.h"

#include "messages.h"

namespace quarn::command {

std::string where(const std::string& file, const toml::source_region& source) {
    if (source.begin.line == 0) return file;
    return file + ":" + std::to_string(source.begin.line);
}

std::string where(const std::string& file, const toml::node& node) { return where(file, node.source()); }

void descriptionerror(const std::string& origin, const std::string& text) {
    throw fatal_error(std::string(commandcaller), origin + ": " + text);
}

std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "a string";
        case toml::node_type::integer: return "an integer";
        case toml::node_type::floating_point: return "a number";
        case toml::node_type::boolean: return "a logical";
        case toml::node_type::array: return "an array";
        case toml::node_type::table: return "a table";
        case toml::node_type::date: return "a date";
        case toml::node_type::time: return "a time";
        case toml::node_type::date_time: return "a date-time";
        // Reached for a node type without a name of its own above.
        default: return "a value";
    }
}

}  // namespace quarn::command

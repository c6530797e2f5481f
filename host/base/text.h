// Fixed 128-character blank-padded texts.
//
// Keyword values of text type, solver (caller) names and variable names are
// blank-padded fields of 128 characters; trailing blanks carry no meaning and
// are removed wherever a name is joined into another name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn {

constexpr int textlength = 128;

struct text_t {
    char c[textlength];

    text_t() { clear(); }
    text_t(std::string_view s) { assign(s); }  // NOLINT: implicit by design
    text_t& operator=(std::string_view s) {
        assign(s);
        return *this;
    }

    // Copies s, cut at 128 characters, and pads with blanks.
    void assign(std::string_view s);
    void clear();
    // The whole 128-character field, trailing blanks included.
    std::string_view field() const { return std::string_view(c, textlength); }
    // The text without its trailing blanks.
    std::string_view trimmed() const;
    std::string str() const { return std::string(trimmed()); }
    // A text passes as a caller name or message text as its whole field.
    operator std::string_view() const { return field(); }  // NOLINT: implicit by design
};

// The text without trailing blanks (and without trailing NULs).
std::string_view trim(std::string_view s);
inline std::string_view trim(const text_t& t) { return t.trimmed(); }
// s blank-padded (or cut) to exactly w characters.
std::string pad(std::string_view s, int w = textlength);

// Keyword names match without regard to letter case and trailing blanks.
bool samename(std::string_view a, std::string_view b);
// s with its ASCII capitals made small (the form names are looked up by).
std::string lowercase(std::string_view s);

}  // namespace quarn

/*
 * Stores, trims, pads, compares and lower-cases names kept in blank-padded fixed-length fields.
 * Trimming drops trailing blanks and NULs but keeps leading ones, and samename builds on it, so
 * padding does not affect a match. Case is folded for ASCII A to Z alone, whatever the locale.
 */
#include "text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quarn {

void text_t::assign(std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), textlength);
    std::memcpy(c, s.data(), n);
    std::memset(c + n, ' ', textlength - n);
}

void text_t::clear() { std::memset(c, ' ', textlength); }

std::string_view text_t::trimmed() const { return trim(field()); }

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view trim(std::string_view s) {
    // Names live in 128-character fields that are mostly blanks: skip the
    // padding eight characters at a time before looking at single ones.
    static constexpr std::uint64_t blanks = 0x2020202020202020ULL;
    std::size_t n = s.size();
    while (n >= 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + n - 8, 8);
        // A word holding a NUL also stops here and is finished by the single-character loop.
        if (word != blanks) break;
        n -= 8;
    }
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0')) --n;
    return s.substr(0, n);
}

std::string pad(std::string_view s, int w) {
    // A negative width counts as zero, and longer text is cut: "abc" at width 2 gives "ab".
    std::string out(s.substr(0, std::min<std::size_t>(s.size(), static_cast<std::size_t>(std::max(w, 0)))));
    out.resize(static_cast<std::size_t>(std::max(w, 0)), ' ');
    return out;
}

bool samename(std::string_view a, std::string_view b) {
    a = trim(a);
    b = trim(b);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string lowercase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace quarn

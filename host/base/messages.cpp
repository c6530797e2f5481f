#include "messages.h"

#include "cputime.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace quarn {

namespace {

constexpr messagebuffer_t blankbuffer() {
    messagebuffer_t m{};
    for (int i = 0; i < messagelength; ++i) m.c[i] = ' ';
    return m;
}

int level_setting = 4;
bool stream_chosen = false;
std::FILE* stream_chosen_value = nullptr;
std::vector<messagerecord_t>* capture_sink = nullptr;

std::FILE* outputstream() { return stream_chosen ? stream_chosen_value : stdout; }

void record(char kind, std::string_view caller, std::string_view text, int level) {
    if (!capture_sink) return;
    messagerecord_t r;
    r.kind = kind;
    r.caller = std::string(trim(caller));
    r.text = std::string(trim(text));
    r.level = level;
    r.cputime = cputime();
    capture_sink->push_back(std::move(r));
}

// One shown line: "Caller: text", both without trailing blanks.
void show(std::string_view caller, std::string_view text) {
    std::FILE* out = outputstream();
    if (!out) return;
    caller = trim(caller);
    text = trim(text);
    if (caller.empty()) {
        std::fprintf(out, "%.*s\n", static_cast<int>(text.size()), text.data());
    } else {
        std::fprintf(out, "%.*s: %.*s\n", static_cast<int>(caller.size()), caller.data(),
                     static_cast<int>(text.size()), text.data());
    }
    std::fflush(out);
}

std::string stars(int w) { return std::string(static_cast<std::size_t>(std::max(w, 0)), '*'); }

std::string rightalign(const std::string& s, int w) {
    if (w <= 0) return std::string();
    if (static_cast<int>(s.size()) > w) return stars(w);
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Not-a-number and infinities are shown as words, as a Fortran runtime
// does: "NaN", "Infinity" ("Inf" when the field is narrower than the word),
// with a minus sign for negative infinity; asterisks when even the short
// word does not fit.
std::string nonfinite(double value, int w) {
    if (std::isnan(value)) return rightalign("NaN", w);
    const std::string sign = value < 0 ? "-" : "";
    const std::string longword = sign + "Infinity";
    if (static_cast<int>(longword.size()) <= w) return rightalign(longword, w);
    return rightalign(sign + "Inf", w);
}

// A number whose integer part is a lone 0 ("0.ddd", "-0.ddd") gives up that
// 0 when the field has no room for it (".ddd", "-.ddd"), the one liberty
// the fixed-width forms allow.
std::string fitleadingzero(std::string s, int w) {
    if (static_cast<int>(s.size()) <= w) return s;
    const bool negative = !s.empty() && s[0] == '-';
    const std::size_t zero = negative ? 1 : 0;
    if (s.size() > zero + 1 && s[zero] == '0' && s[zero + 1] == '.') s.erase(zero, 1);
    return s;
}

// A minus sign in front of nothing but zeros carries no information.
void dropnegativezero(std::string& s) {
    if (s.empty() || s[0] != '-') return;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == 'E' || c == '+' || c == '-') break;
        if (c >= '1' && c <= '9') return;
    }
    s.erase(0, 1);
}

}  // namespace

messagebuffer_t message = blankbuffer();

fatal_error::fatal_error(std::string c, std::string t)
    : std::runtime_error(c.empty() ? t : c + ": " + t), caller(std::move(c)), text(std::move(t)) {}

void writemessage(std::string_view text) { writemessage({text}); }

void writemessage(std::initializer_list<std::string_view> pieces) {
    // Composed apart first: a piece may be the buffer itself.
    char line[messagelength];
    std::size_t used = 0;
    for (std::string_view piece : pieces) {
        const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(messagelength) - used);
        // An empty piece may have no storage at all (a null pointer), which
        // memcpy must not be given even for no bytes.
        if (n == 0) continue;
        std::memcpy(line + used, piece.data(), n);
        used += n;
        if (used == static_cast<std::size_t>(messagelength)) break;
    }
    std::memset(line + used, ' ', static_cast<std::size_t>(messagelength) - used);
    std::memcpy(message.c, line, messagelength);
}

void info(std::string_view caller, std::string_view text, int level) {
    record('I', caller, text, level);
    if (level <= level_setting) show(caller, text);
}

void warn(std::string_view caller, std::string_view text) {
    record('W', caller, text, 0);
    show(caller, text);
}

void fatal(std::string_view caller, std::string_view text) {
    record('F', caller, text, 0);
    show(caller, text);
    throw fatal_error(std::string(trim(caller)), std::string(trim(text)));
}

void setmessagelevel(int level) { level_setting = level; }
int messagelevel() { return level_setting; }

void setmessagestream(std::FILE* stream) {
    stream_chosen = true;
    stream_chosen_value = stream;
}

void capturemessages(std::vector<messagerecord_t>* sink) { capture_sink = sink; }

std::string fmti(long long value, int w) { return rightalign(std::to_string(value), w); }

// Ew.d: [-]0.d1d2...dd E+xx, mantissa in [0.1, 1). An exponent of three
// digits (|x| > 99) takes the place of the letter E, as the Fortran edit
// descriptor has it: 1e100 in E10.4 is "0.1000+101", so that the field keeps
// its width. Fewer than one mantissa digit (d < 1) cannot show a value and
// gives asterisks.
std::string fmte(double value, int w, int d) {
    if (w <= 0) return std::string();
    if (!std::isfinite(value)) return nonfinite(value, w);
    if (d < 1) return stars(w);
    std::string digits;
    int exponent = 0;
    if (value != 0.0) {
        // d significant digits, correctly rounded: "8.314e+00" for d = 4.
        char scratch[64];
        std::snprintf(scratch, sizeof scratch, "%.*e", std::min(d, 40) - 1, std::fabs(value));
        const char* e = std::strchr(scratch, 'e');
        for (const char* p = scratch; p != e; ++p)
            if (*p != '.') digits += *p;
        exponent = std::atoi(e + 1) + 1;
        digits.resize(static_cast<std::size_t>(d), '0');
    } else {
        digits.assign(static_cast<std::size_t>(d), '0');
    }
    std::string s = (value < 0.0) ? "-0." : "0.";
    s += digits;
    const int magnitude = std::abs(exponent);
    char tail[16];
    if (magnitude <= 99)
        std::snprintf(tail, sizeof tail, "E%c%02d", exponent < 0 ? '-' : '+', magnitude);
    else
        std::snprintf(tail, sizeof tail, "%c%03d", exponent < 0 ? '-' : '+', magnitude);
    s += tail;
    dropnegativezero(s);
    return rightalign(fitleadingzero(s, w), w);
}

std::string fmtf(double value, int w, int d) {
    if (w <= 0) return std::string();
    if (!std::isfinite(value)) return nonfinite(value, w);
    d = std::max(d, 0);
    const int n = std::snprintf(nullptr, 0, "%.*f", d, value);
    std::string s(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(s.data(), s.size(), "%.*f", d, value);
    s.resize(static_cast<std::size_t>(n));
    if (d == 0) s += '.';  // Fw.0 still shows its decimal point: "3."
    dropnegativezero(s);
    return rightalign(fitleadingzero(s, w), w);
}

std::string fmtg(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
    char scratch[40];
    std::snprintf(scratch, sizeof scratch, "%.17g", value);
    return scratch;
}

}  // namespace quarn

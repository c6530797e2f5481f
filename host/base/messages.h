// Module messages: info, warn, fatal, the shared message buffer and the
// fixed-width number fields of formatted messages.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarn {

constexpr int messagelength = 512;

// The shared 512-character buffer callers compose a formatted line in.
struct messagebuffer_t {
    char c[messagelength];
    operator std::string_view() const { return std::string_view(c, messagelength); }  // NOLINT
};
extern messagebuffer_t message;

// Composes the pieces into `message`, blank-padded, cut at 512 characters.
void writemessage(std::string_view text);
void writemessage(std::initializer_list<std::string_view> pieces);

// Shows "caller: text" when level does not exceed the message level setting.
void info(std::string_view caller, std::string_view text, int level = 1);
void warn(std::string_view caller, std::string_view text);
// Shows the message and ends the run: throws fatal_error, which the quarn
// command turns into a message and exit status 1. Never returns.
[[noreturn]] void fatal(std::string_view caller, std::string_view text);

struct fatal_error : std::runtime_error {
    std::string caller;
    std::string text;
    fatal_error(std::string c, std::string t);
};

// Infos above this level are not shown (default 4). Warnings and fatals always are.
void setmessagelevel(int level);
int messagelevel();
// Where shown messages go (default stdout; null: nowhere).
void setmessagestream(std::FILE* stream);

// Every message sent (info of any level, warn, fatal) is also appended to the
// sink while one is set; tests read caller, text and level from it.
struct messagerecord_t {
    char kind = 'I';  // 'I' info, 'W' warning, 'F' fatal
    std::string caller;
    std::string text;
    int level = 0;
    double cputime = 0.0;  // processor seconds of the process when it was given (for benchmarks)
};
void capturemessages(std::vector<messagerecord_t>* sink);

// --- fixed-width number fields -------------------------------------------
// Right-aligned in w characters, blanks on the left; w asterisks when the
// number does not fit.

// Integer in width w (Iw).
std::string fmti(long long value, int w);
// Exponent form Ew.d: 0.dddd...E+xx with a mantissa in [0.1, 1); 8.314 in
// E10.4 is "0.8314E+01"; a negative value in a field too narrow for "-0."
// drops the 0 ("-.8314E+01").
std::string fmte(double value, int w, int d);
// Fixed form Fw.d.
std::string fmtf(double value, int w, int d);
// Free format with the full precision of a double (17 significant digits).
std::string fmtg(double value);

}  // namespace quarn

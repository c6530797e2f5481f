/*
 * Checks and reads the text form of a restart file and holds the field checks that need no model.
 * parserestart compares the checksum first, then walks the covered text line by line with a
 * cursor, fills the record in file order and passes it to validaterestart. Sizes are limited
 * during parsing, before they are multiplied or used as expected counts, while rules on meaning,
 * such as finite times and unique names, wait for the complete record. Faults found here end in
 * damagedrestart, which does not return, so later steps can rely on earlier checks.
 */
#include "restartfile.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "messages.h"
#include "restartbinary.h"
#include "resultfiles.h"

namespace quarn::command {

namespace {

// The checksum line: "checksum " and 16 hexadecimal digits.
constexpr std::string_view checksumkey = "checksum ";

// Holds only a view of the text and a reference to the path, so both must outlive the cursor.
struct cursor_t {
    std::string_view text;
    const std::string& path;
    std::size_t at = 0;
    int line = 0;

    [[noreturn]] void damaged(const std::string& what) const {
        damagedrestart(path + ":" + std::to_string(line), what);
    }
    std::string_view next() {
        // Counted before the line is read, so a fault names the line being read, starting at 1,
        // even when the text has run out.
        ++line;
        if (at >= text.size()) damaged("it ends early");
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end;
        const std::string_view l = text.substr(at, stop - at);
        // Without a final newline this lands one past the size; the >= test above still sees that
        // as the end.
        at = stop + 1;
        return l;
    }
    // The rest of a line that starts with `key` and a blank.
    std::string_view field(std::string_view key) {
        const std::string_view l = next();
        // The length test comes first because l[key.size()] must exist. The blank is required so
        // that "steps 5" does not pass as the field "step".
        if (l.size() <= key.size() || l.compare(0, key.size(), key) != 0 || l[key.size()] != ' ')
            damaged("expected \"" + std::string(key) + " ...\"");
        return l.substr(key.size() + 1);
    }
    long long integer(std::string_view text_, const std::string& what) const {
        const std::string v(text_);
        // strtoll alone would accept signs, leading blanks and trailing text, so only digits pass
        // here. The largest long long has 19 digits, but 9999999999999999999 has 19 too and is
        // left to the errno test.
        if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos)
            damaged(what + " is no whole number of 0 or more (\"" + v.substr(0, 40) + "\")");
        errno = 0;
        const long long n = std::strtoll(v.c_str(), nullptr, 10);
        if (errno != 0) damaged(what + " is out of range");
        return n;
    }
    long long count(std::string_view key) { return integer(field(key), std::string(key)); }
    double real(std::string_view token, const std::string& what) const {
        const std::string t(token);
        char* end = nullptr;
        const double v = std::strtod(t.c_str(), &end);
        // strtod stops at the first character it can't use, so the whole token must be consumed:
        // "1.5x" is refused. It also accepts "inf" and "nan"; for times and coordinates
        // validaterestart rejects these.
        if (t.empty() || end != t.c_str() + t.size()) damaged(what + ": \"" + t.substr(0, 40) + "\" is no number");
        return v;
    }
    // A line of numbers; only the numbers actually there are stored.
    std::vector<double> reals(long long expected, const std::string& what) {
        const std::string_view l = next();
        std::vector<double> v;
        std::size_t i = 0;
        while (i < l.size()) {
            while (i < l.size() && l[i] == ' ') ++i;
            // Reached after trailing blanks: the writer puts a blank after every number, the last
            // one included.
            if (i >= l.size()) break;
            std::size_t j = i;
            while (j < l.size() && l[j] != ' ') ++j;
            // Tested before storing, so a line with too many numbers stops at the first surplus
            // one. With an expected count of 0 an empty line is valid and gives an empty vector.
            if (static_cast<long long>(v.size()) >= expected)
                damaged(what + ": more than the " + std::to_string(expected) + " numbers its size gives");
            v.push_back(real(l.substr(i, j - i), what));
            i = j;
        }
        if (static_cast<long long>(v.size()) != expected)
            damaged(what + ": " + std::to_string(v.size()) + " numbers where its size gives " +
                    std::to_string(expected));
        return v;
    }
};

// Upper-case digits are refused.
bool fingerprintlike(const std::string& s) {
    return s.size() == 16 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

void damagedrestart(const std::string& where, const std::string& what) {
    fatal("quarn", where + ": the restart file is damaged: " + what);
}

std::string fnv1a(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    // The unsigned char keeps bytes above 127 from being sign-extended, which would alter the
    // upper bits of h. Empty input leaves the start value, cbf29ce484222325.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char buf[24];
    // Padded with zeros to 16 digits, because parserestart compares the checksum as text.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

std::string withchecksum(std::string_view text) {
    if (isbinaryrestart(text)) return withbinarychecksum(text);
    // The last "end" line counts, and whatever follows it, such as an old checksum line, is
    // dropped. The pattern has 5 characters: in "a\nend\nx" it is found at 1, so the first 6 bytes
    // stay.
    const std::size_t end = text.rfind("\nend\n");
    const std::string body(end == std::string_view::npos ? text : text.substr(0, end + 5));
    return body + std::string(checksumkey) + fnv1a(body) + "\n";
}

restartrecord_t parserestart(std::string_view text, const std::string& path) {
    // The checksum first: a file that fails it is not read any further.
    std::string_view body = text;
    // Drops the final newline so that the next search finds the one before the checksum line, not
    // the one after it.
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    const std::size_t last = body.rfind('\n');
    const std::string_view checksumline = last == std::string_view::npos ? body : body.substr(last + 1);
    // Compares only the beginning, so that a file of another version is reported as such before
    // its checksum line is judged. The exact first line is checked after the checksum.
    if (body.compare(0, std::string_view(restartmagic).size(), restartmagic) != 0 &&
        body.compare(0, 14, "quarn restart ") == 0)
        damagedrestart(path, "it is of another version than \"" + std::string(restartmagic) +
                                 "\"; start the run afresh");
    if (checksumline.compare(0, checksumkey.size(), checksumkey) != 0 || last == std::string_view::npos)
        damagedrestart(path, "it has no checksum line (a file cut short, or not a restart file)");
    // The newline after "end" belongs to the checksummed bytes. The test above has already
    // excluded a missing newline, so last + 1 is a real position.
    const std::string_view content = text.substr(0, last + 1);
    if (checksumline.substr(checksumkey.size()) != fnv1a(content))
        damagedrestart(path, "its checksum does not match its content (a file changed after it was written)");

    // The cursor sees only the checksummed content, without the checksum line; the test for lines
    // after "end" depends on this.
    cursor_t c{content, path};
    restartrecord_t r;
    if (c.next() != restartmagic) c.damaged("not a quarn restart file");
    r.modelfingerprint = std::string(c.field("model"));
    r.meshfingerprint = std::string(c.field("mesh"));
    r.step = c.count("step");
    const std::string_view time = c.field("time");
    r.time = c.real(time, "time");
    // The limit is tested as outputs - 1 > step because step is not yet bounded and step + 1 could
    // overflow. After step 3, four outputs are allowed.
    const long long outputs = c.count("series");
    // Each output line holds a step's file: never more than the steps run.
    if (outputs - 1 > r.step) c.damaged("a series of " + std::to_string(outputs) + " outputs after step " +
                                        std::to_string(r.step));
    for (long long i = 0; i < outputs; ++i) {
        const std::string_view l = c.field("output");
        // Split at the first blank only, so a file name with blanks in it stays whole.
        const std::size_t blank = l.find(' ');
        if (blank == std::string_view::npos) c.damaged("an output line needs a time and a file name");
        r.series.emplace_back(c.real(l.substr(0, blank), "output time"), std::string(l.substr(blank + 1)));
    }
    const long long count = c.count("variables");
    // A variable takes several lines, so a count above the number of bytes can't be true and is
    // refused before the loop.
    if (count > static_cast<long long>(content.size())) c.damaged("more variables than the file has room for");
    for (long long i = 0; i < count; ++i) {
        restartvariable_t v;
        v.name = std::string(c.field("name"));
        const std::string_view sizes = c.field("size");
        const std::size_t b1 = sizes.find(' ');
        // A missing first blank is carried into b2, so one test covers both. For "5 2 3", b1 is 1
        // and b2 is 3, giving n = 5, rows = 2, cols = 3.
        const std::size_t b2 = b1 == std::string_view::npos ? b1 : sizes.find(' ', b1 + 1);
        if (b2 == std::string_view::npos) c.damaged("the size of \"" + v.name + "\" needs three numbers");
        const long long n = c.integer(sizes.substr(0, b1), "the size of \"" + v.name + "\"");
        v.rows = c.integer(sizes.substr(b1 + 1, b2 - b1 - 1), "the earlier levels' rows of \"" + v.name + "\"");
        v.cols = c.integer(sizes.substr(b2 + 1), "the earlier levels' columns of \"" + v.name + "\"");
        // Must stay ahead of the product rows * cols below.
        if (n > INT_MAX || v.rows > INT_MAX || v.cols > INT_MAX)
            c.damaged("the sizes of \"" + v.name + "\" exceed the host's index range");
        // rows, cols < 2^31: their product fits in 64 bits.
        v.values = c.reals(n, "the values of \"" + v.name + "\"");
        v.prevvalues = c.reals(v.rows * v.cols, "the earlier levels of \"" + v.name + "\"");
        r.variables.push_back(std::move(v));
    }
    const long long nodes = c.count("coordinates");
    // Bounds the count before it is multiplied by 3.
    if (nodes > INT_MAX) c.damaged("the node count exceeds the host's index range");
    r.coordinates = c.reals(3 * nodes, "the node coordinates");
    if (c.next() != "end") c.damaged("expected \"end\"");
    // After the "end" line the cursor stands exactly at the content's size unless something
    // follows.
    if (c.at < content.size()) c.damaged("more lines after \"end\"");
    validaterestart(r, path);
    return r;
}

// Also serves records that did not come from parserestart, so it repeats limits the parser has
// already applied.
void validaterestart(const restartrecord_t& r, const std::string& path) {
    if (!fingerprintlike(r.modelfingerprint) || !fingerprintlike(r.meshfingerprint))
        damagedrestart(path, "a fingerprint is not 16 hexadecimal digits");
    // Has to precede the series test: once step is at most INT_MAX, step + 1 can't overflow.
    if (r.step < 1 || r.step > INT_MAX)
        damagedrestart(path, "step " + std::to_string(r.step) + " is not a completed time step (1 to " +
                                 std::to_string(INT_MAX) + ")");
    if (!std::isfinite(r.time)) damagedrestart(path, "the time is not a finite number");
    if (static_cast<long long>(r.series.size()) > r.step + 1)
        damagedrestart(path, "more outputs in the series than steps run");
    for (const auto& [time, file] : r.series) {
        if (!std::isfinite(time)) damagedrestart(path, "an output time is not a finite number");
        // Only the first 80 bytes of a bad name go into the message.
        if (!plainfilename(file)) damagedrestart(path, "the series names \"" + file.substr(0, 80) + "\", no plain file name");
    }
    if (r.variables.empty()) damagedrestart(path, "it holds no variables");
    if (r.coordinates.size() % 3 != 0) damagedrestart(path, "the node coordinates do not come in threes");
    for (double x : r.coordinates)
        if (!std::isfinite(x)) damagedrestart(path, "a node coordinate is not a finite number");
    std::set<std::string> names;
    for (const restartvariable_t& v : r.variables) {
        if (v.name.empty()) damagedrestart(path, "a variable without a name");
        // insert reports false in second when the name is already in the set.
        if (!names.insert(v.name).second) damagedrestart(path, "variable \"" + v.name + "\" is given twice");
        // The range tests short-circuit before the product, which then stays below 2^62. Negative
        // sizes are caught here because a record from elsewhere may hold them, though the text
        // parser can't produce them.
        if (v.rows < 0 || v.cols < 0 || v.rows > INT_MAX || v.cols > INT_MAX ||
            static_cast<long long>(v.prevvalues.size()) != v.rows * v.cols)
            damagedrestart(path, "the earlier levels of \"" + v.name + "\" do not match their size");
        if (v.values.size() > static_cast<std::size_t>(INT_MAX))
            damagedrestart(path, "variable \"" + v.name + "\" exceeds the host's index range");
    }
}

}  // namespace quarn::command

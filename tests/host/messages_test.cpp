/*
 * Checks the message routines and the number formatting used to build message texts. The message
 * tests send the stream to a temporary file, and some also collect records in a vector, so one
 * call can be compared by what was printed and by what was captured. Stream, level, capture target
 * and message buffer are shared by the whole process, so a test that redirects output or capture
 * has to undo it. The formatting tests compare returned strings with tables of expected fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "messages.h"
#include "text.h"

using namespace quarn;

namespace {

// Everything shown on a stream, read back as text.
struct shownlines {
    // This initialiser runs before the constructor body, so the stream handed to setmessagestream
    // is already open.
    std::FILE* file = std::tmpfile();
    shownlines() { setmessagestream(file); }
    ~shownlines() {
        // The redirection ends before the file is closed; otherwise a later message would be
        // written to a closed stream.
        setmessagestream(nullptr);
        std::fclose(file);
    }
    std::string text() {
        // Written text may still sit in the stream's buffer, and a switch from writing to reading
        // needs a flush or a reposition in between.
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char chunk[256];
        std::size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out.append(chunk, n);
        return out;
    }
};

}  // namespace

TEST(Messages, InfoIsShownUpToTheMessageLevelAndCapturedAtEveryLevel) {
    // With level 4, the messages at 1 and 4 are printed, while those at 5 and 21 appear only among
    // the captured records.
    EXPECT_EQ(messagelevel(), 4);
    shownlines shown;
    std::vector<messagerecord_t> captured;
    capturemessages(&captured);
    info("Varnholt (getHeatCapacity)   ", "Initialization done   ", 1);
    info("Solver", "at the level", 4);
    info("Solver", "above the level", 5);
    info("Solver", "far above the level", 21);
    warn("Solver", "a warning");
    capturemessages(nullptr);
    info("Solver", "after the capture", 1);

    EXPECT_EQ(shown.text(),
              "Varnholt (getHeatCapacity): Initialization done\n"
              "Solver: at the level\n"
              "Solver: a warning\n"
              "Solver: after the capture\n");
    // Four info calls and one warning fall inside the capture. The message sent after
    // capturemessages(nullptr) is printed but adds no record.
    ASSERT_EQ(captured.size(), 5u);
    EXPECT_EQ(captured[0].kind, 'I');
    EXPECT_EQ(captured[0].caller, "Varnholt (getHeatCapacity)");
    EXPECT_EQ(captured[0].text, "Initialization done");
    EXPECT_EQ(captured[0].level, 1);
    EXPECT_EQ(captured[3].text, "far above the level");
    EXPECT_EQ(captured[3].level, 21);
    EXPECT_EQ(captured[4].kind, 'W');
    EXPECT_EQ(captured[4].text, "a warning");
}

TEST(Messages, RaisingTheLevelShowsMoreAndLoweringItShowsLess) {
    shownlines shown;
    setmessagelevel(9);
    EXPECT_EQ(messagelevel(), 9);
    info("A", "level nine", 9);
    info("A", "level ten", 10);
    // Level 0 hides even a level 1 message, while the warning still gets through.
    setmessagelevel(0);
    info("A", "level one", 1);
    warn("A", "warnings are always shown");
    EXPECT_EQ(shown.text(), "A: level nine\nA: warnings are always shown\n");
}

TEST(Messages, FatalThrowsWithTrimmedCallerAndTextAndShowsThem) {
    shownlines shown;
    std::vector<messagerecord_t> captured;
    capturemessages(&captured);
    const text_t caller("Varnholt (getPressureMeltingPoint)");
    // The pieces are joined without trimming: "node " followed by " 7" leaves two blanks in the
    // expected text.
    writemessage({"No material id for current element of node ", " 7", ", body ", " 1", " found"});
    try {
        fatal(caller, message);
        FAIL() << "fatal returned";
    } catch (const fatal_error& e) {
        EXPECT_EQ(e.caller, "Varnholt (getPressureMeltingPoint)");
        EXPECT_EQ(e.text, "No material id for current element of node  7, body  1 found");
    }
    capturemessages(nullptr);
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].kind, 'F');
    EXPECT_EQ(shown.text(),
              "Varnholt (getPressureMeltingPoint): No material id for current element of node  7, body  1 found\n");
}

TEST(Messages, WriteMessagePadsCutsAndMayReadTheBufferItself) {
    writemessage({"Setting to ", "0.8314E+01", " (J/mol)"});
    // The pieces take 11 + 10 + 8 = 29 characters, so the rest of the 512, from index 29 on, must
    // be blanks.
    const std::string_view whole = message;
    ASSERT_EQ(whole.size(), 512u);
    EXPECT_EQ(whole.substr(0, 30), "Setting to 0.8314E+01 (J/mol) ");
    EXPECT_EQ(whole.find_first_not_of(' ', 29), std::string_view::npos);

    // The first piece points into the buffer being rewritten, so its 8 characters "Setting " have
    // to survive until they are copied. With "again" the result is 13 characters long.
    writemessage({std::string_view(message.c, 8), "again"});
    EXPECT_EQ(std::string_view(message).substr(0, 13), "Setting again");

    writemessage(std::string(600, 'x'));
    EXPECT_EQ(std::string_view(message), std::string(512, 'x'));
}

struct fieldcase {
    std::string shown;
    std::string expected;
};

TEST(Messages, IntegerFieldsAreRightAlignedOrAsterisks) {
    // The sign counts towards the width: -5 fits two characters, -10 needs three and becomes
    // asterisks.
    const std::vector<fieldcase> cases = {
        {fmti(7, 2), " 7"},          {fmti(123, 2), "**"},     {fmti(42, 10), "        42"},
        {fmti(-5, 2), "-5"},         {fmti(-10, 2), "**"},     {fmti(0, 1), "0"},
        {fmti(99, 2), "99"},         {fmti(100, 2), "**"},     {fmti(123456, 6), "123456"},
        {fmti(12, 3), " 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(Messages, ExponentFields) {
    const double inf = std::numeric_limits<double>::infinity();
    // 8.314 with four digits fills exactly 10 characters. The minus sign needs an eleventh, so at
    // width 10 the zero before the point is given up, and at width 9 nothing more can go and
    // asterisks appear. Infinity is shortened in the same spirit: "-Infinity" needs 9 characters,
    // so width 8 gets "-Inf".
    const std::vector<fieldcase> cases = {
        {fmte(8.314, 10, 4), "0.8314E+01"},
        {fmte(-8.314, 10, 4), "-.8314E+01"},   // no room for "-0."
        {fmte(-8.314, 11, 4), "-0.8314E+01"},
        {fmte(-8.314, 9, 4), "*********"},
        {fmte(0.0, 10, 4), "0.0000E+00"},
        {fmte(-0.0, 10, 4), "0.0000E+00"},
        {fmte(5.63e8, 10, 4), "0.5630E+09"},
        {fmte(1e16, 10, 4), "0.1000E+17"},
        {fmte(1.0, 10, 4), "0.1000E+01"},
        {fmte(0.1, 10, 4), "0.1000E+00"},
        {fmte(2.5e-3, 10, 4), "0.2500E-02"},
        {fmte(0.99996, 10, 4), "0.1000E+01"},  // rounding carries into the exponent
        {fmte(123.456, 12, 4), "  0.1235E+03"},
        {fmte(8.314, 8, 2), "0.83E+01"},
        {fmte(-8.314, 8, 2), "-.83E+01"},
        {fmte(-8.314, 7, 2), "*******"},
        {fmte(1.0e-5, 8, 2), "0.10E-04"},
        {fmte(8.314, 13, 6), " 0.831400E+01"},
        {fmte(-1.0e-5, 13, 6), "-0.100000E-04"},
        {fmte(1234567.0, 13, 6), " 0.123457E+07"},
        {fmte(1e100, 10, 4), "0.1000+101"},    // three-digit exponent replaces the E
        {fmte(1e-100, 10, 4), "0.1000E-99"},
        {fmte(2e-300, 10, 4), "0.2000-299"},
        {fmte(std::nan(""), 10, 4), "       NaN"},
        {fmte(inf, 10, 4), "  Infinity"},
        {fmte(-inf, 10, 4), " -Infinity"},
        {fmte(-inf, 8, 2), "    -Inf"},
        {fmte(std::nan(""), 2, 1), "**"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(Messages, FixedFields) {
    // The zero before the point is dropped when space is short, as in "-.50" at width 4.
    // 123456.789 would need 9 characters and overflows width 8.
    const std::vector<fieldcase> cases = {
        {fmtf(4e-3, 8, 2), "    0.00"},
        {fmtf(-4e-3, 8, 2), "    0.00"},  // a sign before nothing but zeros is dropped
        {fmtf(3.14159, 8, 2), "    3.14"},
        {fmtf(-273.156, 8, 2), " -273.16"},
        {fmtf(-0.5, 4, 2), "-.50"},
        {fmtf(-0.5, 5, 2), "-0.50"},
        {fmtf(0.25, 3, 2), ".25"},
        {fmtf(123456.789, 8, 2), "********"},
        {fmtf(12345.678, 8, 2), "12345.68"},
        {fmtf(3.0, 5, 0), "   3."},
        {fmtf(std::nan(""), 8, 2), "     NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST(Messages, FreeFormatKeepsFullPrecision) {
    EXPECT_EQ(fmtg(0.5), "0.5");
    EXPECT_EQ(fmtg(-2.25), "-2.25");
    EXPECT_EQ(fmtg(3.0), "3");
    EXPECT_EQ(fmtg(0.1), "0.10000000000000001");
    // Seventeen significant digits are enough to read back the identical double, hence the exact
    // comparison.
    EXPECT_EQ(std::stod(fmtg(1.0 / 3.0)), 1.0 / 3.0);
    EXPECT_EQ(fmtg(std::nan("")), "NaN");
    EXPECT_EQ(fmtg(-std::numeric_limits<double>::infinity()), "-Infinity");
}

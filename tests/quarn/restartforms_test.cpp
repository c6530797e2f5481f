// The two forms of the restart file, text and binary: both give back every
// double bit for bit, the binary checksum is the documented one, the writer
// hands the file over in pieces, and a run continued from either form ends
// on exactly the same numbers.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "messages.h"
#include "quarnrun.h"
#include "restartbinary.h"
#include "restartfile.h"
#include "restartwriter.h"

namespace {

using namespace quarn::command;

std::uint64_t bitsof(double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    return u;
}

double frombits(std::uint64_t u) {
    double v = 0.0;
    std::memcpy(&v, &u, 8);
    return v;
}

// Doubles that a decimal or rounded form would not keep: negative zero, the
// smallest subnormal, the largest finite number, thirds, infinities.
std::vector<double> awkward() {
    const double inf = std::numeric_limits<double>::infinity();
    return {-0.0, 4.9406564584124654e-324, std::numeric_limits<double>::max(), 1.0 / 3.0, -2.0 / 3.0,
            M_PI,  1e-300, inf, -inf, 917.0 * 9.81 * 2000.0};
}

restartrecord_t sample() {
    restartrecord_t r;
    r.modelfingerprint = "0123456789abcdef";
    r.meshfingerprint = "fedcba9876543210";
    r.step = 12;
    r.time = 0.1 * 12;  // not 1.2 exactly
    r.series = {{0.0, "glacier_0000.vtu"}, {0.1 * 12, "glacier_0012.vtu"}};
    restartvariable_t h;
    h.name = "FreeSurf";
    h.values = awkward();
    h.rows = static_cast<long long>(h.values.size());
    h.cols = 2;
    for (double v : awkward()) h.prevvalues.push_back(-v);
    for (double v : awkward()) h.prevvalues.push_back(v / 7.0);
    restartvariable_t u;
    u.name = "Flow Solution";
    u.values = {1.0, std::numeric_limits<double>::quiet_NaN(), -1e-310};
    r.variables = {h, u};
    r.coordinates = {0.0, 0.1, -0.0, 1000.0 / 3.0, 1e-320, 2.5};
    return r;
}

void expectbitwise(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i])) EXPECT_TRUE(std::isnan(b[i])) << what << " " << i;
        else EXPECT_EQ(bitsof(a[i]), bitsof(b[i])) << what << " " << i << ": " << a[i] << " " << b[i];
    }
}

void expectsame(const restartrecord_t& a, const restartrecord_t& b) {
    EXPECT_EQ(a.modelfingerprint, b.modelfingerprint);
    EXPECT_EQ(a.meshfingerprint, b.meshfingerprint);
    EXPECT_EQ(a.step, b.step);
    EXPECT_EQ(bitsof(a.time), bitsof(b.time));
    ASSERT_EQ(a.series.size(), b.series.size());
    for (std::size_t i = 0; i < a.series.size(); ++i) {
        EXPECT_EQ(bitsof(a.series[i].first), bitsof(b.series[i].first));
        EXPECT_EQ(a.series[i].second, b.series[i].second);
    }
    ASSERT_EQ(a.variables.size(), b.variables.size());
    for (std::size_t i = 0; i < a.variables.size(); ++i) {
        const restartvariable_t &x = a.variables[i], &y = b.variables[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.rows, y.rows);
        EXPECT_EQ(x.cols, y.cols);
        expectbitwise(x.values, y.values, x.name + " values");
        expectbitwise(x.prevvalues, y.prevvalues, x.name + " earlier levels");
    }
    expectbitwise(a.coordinates, b.coordinates, "coordinates");
}

class RestartForm : public ::testing::TestWithParam<restartformat> {};

TEST_P(RestartForm, GivesBackEveryDoubleBitForBit) {
    const restartrecord_t r = sample();
    const std::string file = formatrestart(r, GetParam());
    EXPECT_EQ(isbinaryrestart(file), GetParam() == restartformat::binary);
    expectsame(readrestartbytes(file, "restart.dat"), r);
}

// The checksum covers every byte: one changed bit anywhere in the file is
// refused, never read as another state.
TEST_P(RestartForm, RefusesEveryFlippedBit) {
    const std::string file = formatrestart(sample(), GetParam());
    quarn::setmessagestream(nullptr);
    for (std::size_t at = 0; at < file.size(); at += 7) {
        std::string damaged = file;
        damaged[at] = static_cast<char>(damaged[at] ^ (1 << (at % 8)));
        try {
            readrestartbytes(damaged, "restart.dat");
            ADD_FAILURE() << "a flipped bit at byte " << at << " was read";
        } catch (const quarn::fatal_error& e) {
            EXPECT_NE(e.text.find("the restart file is damaged"), std::string::npos) << e.text;
        }
    }
}

// A large variable reaches the sink in pieces of about a megabyte, never as
// one string of the whole file.
TEST_P(RestartForm, IsWrittenInPieces) {
    std::vector<double> values(150000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = 1.0 + 1.0 / static_cast<double>(i + 1);
    std::size_t largest = 0, total = 0, pieces = 0;
    std::string whole;
    restartwriter_t w(GetParam(), [&](std::string_view piece) {
        largest = std::max(largest, piece.size());
        total += piece.size();
        ++pieces;
        whole.append(piece);
    });
    w.header({"0123456789abcdef", "0123456789abcdef", 1, 1.0, {}}, 1);
    w.variable("Temperature", values.data(), values.size(), 0, 0, nullptr);
    w.coordinates(2, [](std::size_t k, double* xyz) {
        xyz[0] = static_cast<double>(k);
        xyz[1] = xyz[2] = 0.0;
    });
    w.finish();
    EXPECT_GT(total, 8 * values.size());
    EXPECT_GE(pieces, total / (1u << 20));
    EXPECT_LE(largest, (1u << 20) + (1u << 16));
    const restartrecord_t back = readrestartbytes(whole, "restart.dat");
    expectbitwise(back.variables.at(0).values, values, "Temperature");
}

INSTANTIATE_TEST_SUITE_P(Quarn, RestartForm, ::testing::Values(restartformat::text, restartformat::binary),
                         [](const ::testing::TestParamInfo<restartformat>& info) {
                             return info.param == restartformat::text ? "Text" : "Binary";
                         });

// Values worked out apart from the code: 64-bit FNV-1a over little-endian
// 8-byte words, the last filled up with zero bytes, the byte count last.
TEST(RestartForms, BinaryChecksumIsFnv1aOverWords) {
    const std::vector<std::pair<std::string, std::uint64_t>> cases = {
        {"", 0xaf63bd4c8601b7dfull},
        {"a", 0x089be307b544f397ull},
        {"glacier!", 0x9e66ee515793452aull},
        {"glacier ice", 0x19c23ccd59f90bc2ull},
    };
    for (const auto& [bytes, expected] : cases) {
        wordchecksum_t whole;
        whole.take(bytes.data(), bytes.size());
        EXPECT_EQ(whole.value(), expected) << bytes;
        // Taken a byte at a time: the same.
        wordchecksum_t bytewise;
        for (char c : bytes) bytewise.take(&c, 1);
        EXPECT_EQ(bytewise.value(), expected) << bytes;
    }
}

// NaN keeps its sign and payload in the binary form (a variable's "no
// value" mark is never turned into another NaN).
TEST(RestartForms, BinaryFormKeepsNaNPayloads) {
    restartrecord_t r = sample();
    r.variables[1].values[1] = frombits(0xfff8000000c0ffeeull);
    const restartrecord_t back = readrestartbytes(formatrestart(r, restartformat::binary), "restart.dat");
    EXPECT_EQ(bitsof(back.variables[1].values[1]), 0xfff8000000c0ffeeull);
}

std::string replaced(std::string s, const std::string& what, const std::string& with) {
    const std::size_t at = s.find(what);
    EXPECT_NE(at, std::string::npos) << what;
    if (at != std::string::npos) s.replace(at, what.size(), with);
    return s;
}

// The flowline glacier (ice flow, temperature, free surface) over 20 steps,
// stopped after 12 and continued from step 10, once from each form: both continued runs
// write byte for byte the same results, and both restart files hold the
// same state bit for bit.
TEST(RestartForms, RunsContinuedFromEitherFormEndAlike) {
    const std::string folder = quarntest::freshfolder("restart-forms");
    std::string model = quarntest::readfile(std::string(QUARN_SOURCE_DIR) + "/examples/flowline/glacier.toml");
    model = replaced(model, "\"Timestep Intervals\" = [7000]", "\"Timestep Intervals\" = [20]");
    model = replaced(model, "\"Output Intervals\" = [250]", "\"Output Intervals\" = [5]");
    const std::string text = replaced(model, "[output]\n", "[output]\nrestart_format = \"text\"\n");
    const std::string binary = replaced(model, "[output]\n", "[output]\nrestart_format = \"binary\"\n");
    std::vector<restartrecord_t> records;
    for (const auto& [name, description] : {std::pair{"text", text}, std::pair{"binary", binary}}) {
        const std::string dir = folder + "/" + name;
        quarntest::writefile(dir + ".toml", description);
        const auto stopped = quarntest::runquarn({"run", dir + ".toml", "--output", dir, "--stop-after", "12"});
        ASSERT_EQ(stopped.status, 0) << stopped.err;
        const std::string file = quarntest::readfile(dir + "/restart.dat");
        EXPECT_EQ(isbinaryrestart(file), std::string(name) == "binary");
        records.push_back(readrestartbytes(file, dir + "/restart.dat"));
        EXPECT_EQ(records.back().step, 10);
        const auto continued = quarntest::runquarn({"run", dir + ".toml", "--restart", dir});
        ASSERT_EQ(continued.status, 0) << continued.err;
    }
    // The descriptions differ in one line: their fingerprints differ, the
    // state not.
    records[0].modelfingerprint = records[1].modelfingerprint;
    expectsame(records[0], records[1]);
    for (const char* csv : {"surface_0015.csv", "surface_0020.csv"}) {
        const std::string a = quarntest::readfile(folder + "/text/" + csv);
        EXPECT_FALSE(a.empty()) << csv;
        EXPECT_EQ(a, quarntest::readfile(folder + "/binary/" + csv)) << csv;
    }
    EXPECT_EQ(quarntest::readfile(folder + "/text/freesurf_budget.csv"),
              quarntest::readfile(folder + "/binary/freesurf_budget.csv"));
}

}  // namespace

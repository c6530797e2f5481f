// Hand-edited or damaged restart files: each case changes the restart file
// a stopped run of the free-surface model left (10 steps, output every 5,
// stopped after 5), in its text form or its binary one, and continues the
// run from it. Every case ends with exit status 1 and "the restart file is
// damaged: ..." naming what is wrong, and leaves the output folder exactly
// as it was (the log, the results, the restart file itself).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "basemodels.h"
#include "quarnprocess.h"

namespace {

namespace fs = std::filesystem;

using hardening::readfile;

// 64-bit FNV-1a (offset basis 14695981039346656037, prime 1099511628211) as
// 16 hexadecimal digits: the restart file's checksum of its lines up to "end".
std::string fnv1a(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    // The bytes must be taken as unsigned char: where char is signed, a byte of 0x80 or more would
    // be sign-extended and flip the upper bits of h as well.
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char buf[24];
    // The padding to 16 digits matters, as a hash with leading zeros would otherwise give a
    // shorter line than the file has.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// The text with its checksum line made to match again, as a careful forger would.
std::string rechecksummed(const std::string& text) {
    // The marker is 5 characters long, so the body keeps the "end" line with its line break and
    // drops the old checksum line. This is only meant for edits that leave the "end" line in
    // place; the rows that cut the file short do not ask for a new checksum.
    const std::string body = text.substr(0, text.rfind("\nend\n") + 5);
    return body + "checksum " + fnv1a(body) + "\n";
}

// Changes the first occurrence only, and throws when there is none, so a change of the file format
// fails the case instead of letting it pass on undamaged content.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("the restart file has no \"" + from + "\"");
    return text.replace(at, from.size(), to);
}

// The binary form's checksum: 64-bit FNV-1a over 8-byte little-endian
// words (the last one filled up with zero bytes), the byte count last.
std::uint64_t wordchecksum(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    // Takes one 8-byte word a round. The inner loop also stops at the end of the data, so a last
    // word of, say, 3 bytes keeps zeros in its upper 5.
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t w = 0;
        for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j)
            w |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i + j])) << (8 * j);
        h = (h ^ w) * 1099511628211ull;
    }
    // The length tells apart contents that the zero filling makes equal: the single byte 01 and
    // the bytes 01 00 both give the word 1, but their counts are 1 and 2.
    return (h ^ bytes.size()) * 1099511628211ull;
}

// A binary file with its checksum made to match its bytes up to "end\n".
std::string rechecksummedbinary(const std::string& bytes) {
    // The last 8 bytes are the old checksum; the "end\n" before them belongs to the summed part
    // and stays.
    std::string body = bytes.substr(0, bytes.size() - 8);
    std::uint64_t sum = wordchecksum(body);
    // Appends the sum lowest byte first, the same byte order in which wordchecksum() reads its
    // words.
    for (int j = 0; j < 8; ++j, sum >>= 8) body += static_cast<char>(sum & 0xff);
    return body;
}

// Builds the bytes by shifting, so the result is little-endian on any host: 5 becomes 05 followed
// by seven zero bytes. The shift works on the unsigned value, which makes -1 eight bytes of ff.
std::string int64bytes(long long v) {
    std::string b;
    for (int j = 0; j < 8; ++j) b += static_cast<char>((static_cast<unsigned long long>(v) >> (8 * j)) & 0xff);
    return b;
}

// Copies the bit pattern instead of converting the value, so NaN and infinity reach the file as
// they are.
std::string realbytes(double v) {
    std::uint64_t u = 0;
    std::memcpy(&u, &v, 8);
    return int64bytes(static_cast<long long>(u));
}

// The inverse of int64bytes(). It does not check the range, so the caller must pass an offset with
// 8 bytes left after it.
long long int64at(const std::string& b, std::size_t at) {
    unsigned long long v = 0;
    for (int j = 0; j < 8; ++j) v |= static_cast<unsigned long long>(static_cast<unsigned char>(b[at + j])) << (8 * j);
    return static_cast<long long>(v);
}

// A string field of the binary form: its byte count and its bytes.
std::string stringfield(const std::string& s) { return int64bytes(static_cast<long long>(s.size())) + s; }

// Offsets of the binary form's fields (restartbinary.h): the first line of
// 23 bytes, two fingerprints of 16 bytes, step, time, the series, the
// variable count; the node count and coordinates end just before the
// 12-byte trailer.
constexpr std::size_t stepat = 23 + 24 + 24, timeat = stepat + 8, seriesat = timeat + 8;
// Has to walk the series, because its entries vary in length: 8 bytes, an 8-byte name length, then
// the name. With a name such as model_0005.vtu, 14 bytes long, an entry takes 30. The walk trusts
// the lengths it reads, so it must be given the file before any edit to the series.
std::size_t variablecountat(const std::string& b) {
    std::size_t at = seriesat + 8;
    // The name length sits 8 bytes into the entry, hence the read at at + 8 before at moves on.
    for (long long i = 0; i < int64at(b, seriesat); ++i) at += 8 + 8 + static_cast<std::size_t>(int64at(b, at + 8));
    return at;
}
// The free-surface model's 10 divisions make 11 nodes. nodecountat() depends on this number, so
// the two must change together.
constexpr long long nodes = 11;
// Counts back from the end, which avoids walking the variables: 12 bytes of trailer, 3 * 11 * 8 =
// 264 of coordinates and 8 of the count put it 284 bytes before the end. It holds only as long as
// the trailer and the coordinates are unedited.
std::size_t nodecountat(const std::string& b) { return b.size() - 12 - 3 * nodes * 8 - 8; }

// Overwrites 8 bytes with 8 bytes, so the file keeps its length, offsets computed earlier stay
// valid, and calls can be nested to change several fields.
std::string withint64(std::string b, std::size_t at, long long v) { return b.replace(at, 8, int64bytes(v)); }

// The fields of the variable `name` after its name: size, rows, columns.
std::size_t sizesof(const std::string& b, const std::string& name) {
    // Searching for the length together with the name keeps "FreeSurf" (8) from matching the start
    // of "FreeSurf Residual" (17).
    const std::size_t at = b.find(stringfield(name));
    if (at == std::string::npos) throw std::runtime_error("the restart file has no variable " + name);
    return at + 8 + name.size();
}

// One way to damage a restart file and the complaint it must cause. Rows that aim at a check
// behind the checksum need rechecksum = true, or the run would already stop at the checksum and
// report that instead.
struct damage_t {
    std::string name;
    // Gets the whole file as the stopped run wrote it and returns the damaged copy, still with the
    // old checksum.
    std::function<std::string(const std::string&)> edit;
    bool rechecksum;  // the checksum is made to match the edited text
    std::string what;  // the message after "the restart file is damaged: "
    // Selects the model's restart format, the checksum routine and the scratch folder's name. Text
    // rows keep the default; binarydamages() sets it for its own rows.
    bool binary = false;
};

// The edits address fields by offset, and each breaks one thing while keeping the rest consistent,
// so that the expected message is the first one due. Counts and lengths far beyond the file, such
// as 2^40 variables or a name of 2^50 bytes, must be refused by comparing them with the bytes
// present, not by trying to allocate them.
std::vector<damage_t> binarydamages() {
    // The inner lambda holds n by value, because it runs in the test body, long after this call
    // has returned.
    auto step = [](long long n) { return [n](const std::string& b) { return withint64(b, stepat, n); }; };
    std::vector<damage_t> d = {
        {"EditedAfterWriting", step(4), false, "its checksum does not match its content"},
        {"CutShort", [](const std::string& b) { return b.substr(0, b.size() / 2); }, false,
         "it has no checksum at its end"},
        {"AnOlderVersion", [](const std::string& b) { return replaced(b, "quarn restart binary 1", "quarn restart binary 0"); },
         false, "it is of another version"},
        {"TimeNaN",
         [](const std::string& b) {
             // The time field is replaced in a copy, since the edit gets its input by const
             // reference.
             return std::string(b).replace(timeat, 8, realbytes(std::numeric_limits<double>::quiet_NaN()));
         },
         true, "the time is not a finite number"},
        {"TimeOfAnotherStep", [](const std::string& b) { return std::string(b).replace(timeat, 8, realbytes(4.0)); },
         true, "time 4.000000 is not the time 5.000000 of step 5"},
        {"StepPastTheEnd", step(20), true, "step 20 lies past the run's last step 10"},
        {"StepNotAnOutputStep", step(3), true, "step 3 is no output step of the run"},
        {"StepNegative", step(-1), true, "the step is no whole number of 0 or more (-1)"},
        {"StepBeyondTheIndexType", step(99999999999), true, "step 99999999999 is not a completed time step"},
        {"SizeOfAThousandMillion",
         [](const std::string& b) { return withint64(b, sizesof(b, "FreeSurf"), 1000000000); }, true,
         "the values of \"FreeSurf\": its size gives 1000000000 numbers, more than the"},
        {"SizesWhoseProductOverflows",
         [](const std::string& b) {
             // The fields follow each other as size, rows, columns, so rows start at + 8 and
             // columns at + 16. Both become 2^32: each fits its 64-bit field, but the product 2^64
             // would wrap to 0 in a 64-bit multiplication.
             const std::size_t at = sizesof(b, "FreeSurf");
             return withint64(withint64(b, at + 8, 4294967296LL), at + 16, 4294967296LL);
         },
         true, "the sizes of \"FreeSurf\" exceed the host's index range"},
        {"VariablesBeyondTheFile",
         [](const std::string& b) { return withint64(b, variablecountat(b), 1LL << 40); }, true,
         "more variables than the file has room for"},
        {"NameLongerThanTheFile",
         [](const std::string& b) { return withint64(b, variablecountat(b) + 8, 1LL << 50); }, true,
         "a variable's name: a length of 1125899906842624 bytes, more than the file holds"},
        {"NoVariables",
         [](const std::string& b) {
             // Keeps everything before the variable count, writes a count of 0 and resumes at the
             // node count. Leaving the variables' bytes in place would make the file fail for a
             // different reason.
             return b.substr(0, variablecountat(b)) + int64bytes(0) + b.substr(nodecountat(b));
         },
         true, "it holds no variables"},
        {"VariableOfAnotherModel",
         [](const std::string& b) { return replaced(b, "FreeSurf Residual", "FreeSurf Residua1"); }, true,
         "variable \"FreeSurf Residua1\" is no variable of the model"},
        {"SeriesFileOutsideTheFolder",
         [](const std::string& b) { return replaced(b, stringfield("model_0005.vtu"), stringfield("../model_0005.vtu")); },
         true, "the series names \"../model_0005.vtu\", no plain file name"},
        {"NodeCoordinateInfinite",
         [](const std::string& b) {
             // The 8 bytes skipped are the node count, so this hits the first coordinate of the
             // first node.
             return std::string(b).replace(nodecountat(b) + 8, 8, realbytes(std::numeric_limits<double>::infinity()));
         },
         true, "a node coordinate is not a finite number"},
        {"CoordinatesOfAnotherMesh",
         [](const std::string& b) {
             const std::size_t at = nodecountat(b);
             // Lowers the count to 10 and removes the 24 bytes of one node with it, so the file
             // agrees with itself and only the comparison with the mesh can find the mismatch.
             return b.substr(0, at) + int64bytes(nodes - 1) + b.substr(at + 8 + 24);
         },
         true, "it holds the coordinates of 10 nodes, the mesh has 11"},
        {"BytesAfterTheCoordinates",
         [](const std::string& b) { return b.substr(0, b.size() - 12) + int64bytes(0) + b.substr(b.size() - 12); }, true,
         "8 more bytes after the node coordinates"},
    };
    // Set in one place, so a new row cannot forget it and be run against the text form.
    for (damage_t& x : d) x.binary = true;
    return d;
}

// The counterpart of binarydamages() for the text form. The expected messages differ where the
// forms do: an oversized count is reported here by comparing it with the 11 numbers on the line.
std::vector<damage_t> textdamages() {
    // Captures copies of both strings, because the edit outlives this call. Patterns such as
    // "\nstep 5\n" include the line breaks so that they match that whole line and nothing longer.
    auto line = [](const std::string& from, const std::string& to) {
        return [from, to](const std::string& t) { return replaced(t, from, to); };
    };
    // Real numbers stand in the file as hexadecimal floats: 0x1.4p+2 is 1.25 * 4 = 5, the time of
    // step 5, and 0x1p+2 is 4.
    return {
        {"EditedAfterWriting", line("\nstep 5\n", "\nstep 4\n"), false,
         "its checksum does not match its content"},
        {"CutShort", [](const std::string& t) { return t.substr(0, t.size() / 2); }, false,
         "it has no checksum line"},
        {"AnOlderVersion", line("quarn restart 2", "quarn restart 1"), false, "it is of another version"},
        {"NoVariables",
         [](const std::string& t) {
             // The two variables are FreeSurf and FreeSurf Residual. All lines from their count up
             // to the coordinates go, and a count of 0 takes their place.
             const auto from = t.find("variables 2\n");
             return t.substr(0, from) + "variables 0\n" + t.substr(t.find("coordinates "));
         },
         true, "it holds no variables"},
        {"TimeNaN", line("time 0x1.4p+2", "time nan"), true, "the time is not a finite number"},
        {"TimeOfAnotherStep", line("time 0x1.4p+2", "time 0x1p+2"), true, "time 4.000000 is not the time 5.000000 of step 5"},
        {"StepPastTheEnd", line("\nstep 5\n", "\nstep 20\n"), true, "step 20 lies past the run's last step 10"},
        {"StepBeyondTheIndexType", line("\nstep 5\n", "\nstep 99999999999\n"), true,
         "step 99999999999 is not a completed time step"},
        {"StepNotAnOutputStep", line("\nstep 5\n", "\nstep 3\n"), true, "step 3 is no output step of the run"},
        {"SizesWhoseProductOverflows", line("size 11 11 1", "size 11 4294967296 4294967296"), true,
         "the sizes of \"FreeSurf\" exceed the host's index range"},
        {"SizeOfAThousandMillion", line("size 11 11 1", "size 1000000000 11 1"), true,
         "the values of \"FreeSurf\": 11 numbers where its size gives 1000000000"},
        {"VariableOfAnotherModel", line("name FreeSurf Residual", "name Velocity"), true,
         "variable \"Velocity\" is no variable of the model"},
        {"SeriesFileOutsideTheFolder", line(" model_0005.vtu", " ../model_0005.vtu"), true,
         "the series names \"../model_0005.vtu\", no plain file name"},
        {"NodeCoordinateInfinite", line("coordinates 11\n0x0p+0", "coordinates 11\ninf"), true,
         "a node coordinate is not a finite number"},
        {"CoordinatesOfAnotherMesh", line("coordinates 11\n0x0p+0 0x0p+0 0x0p+0 ", "coordinates 10\n"), true,
         "it holds the coordinates of 10 nodes, the mesh has 11"},
        {"ValueNotANumber", line("size 11 0 0\n0x0p+0", "size 11 0 0\nzero"), true,
         "the values of \"FreeSurf Residual\": \"zero\" is no number"},
    };
}

void PrintTo(const damage_t& d, std::ostream* os) { *os << d.name; }

// Every file of the folder and its contents.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // The map orders the files by name, so two snapshots compare equal whatever order the
    // directory is listed in.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = readfile(entry.path());
    return files;
}

// The free-surface model over 10 steps, its restart file in the given form.
std::string tenstepmodel(bool binary) {
    std::string model = hardening::basemodels().at("freesurface");
    // Doubling the steps leaves something to continue after the stop at step 5, which is still an
    // output step with output every 5.
    model = replaced(model, "\"Timestep Intervals\" = [5]", "\"Timestep Intervals\" = [10]");
    // The model as it stands gives the binary form. The key must go directly below [output]: in
    // TOML it belongs to the last header above it, so after [[output.csv]] it would be part of
    // that table.
    return binary ? model : replaced(model, "[output]\n", "[output]\nrestart_format = \"text\"\n");
}

class DamagedRestart : public ::testing::TestWithParam<damage_t> {};

// Makes a real restart file with a stopped run, damages it, restarts from it, and then checks both
// the refusal and that nothing in the folder was touched.
TEST_P(DamagedRestart, IsRefusedBeforeTheFolderChanges) {
    const damage_t& d = GetParam();
    // The form is part of the folder's name because both tables use names such as CutShort.
    const auto folder = hardening::scratchfolder("DamagedRestart" + std::string(d.binary ? "Binary" : "Text") + d.name);
    hardening::writefiles(folder, {{"model.toml", tenstepmodel(d.binary)}});
    const auto first = hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "5"});
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path restart = folder / "out" / "restart.dat";
    std::string text = d.edit(readfile(restart));
    // Must come after the edit, as the sum covers the edited content, and must use the routine
    // that belongs to the file's form.
    if (d.rechecksum) text = d.binary ? rechecksummedbinary(text) : rechecksummed(text);
    hardening::writefiles(folder, {{"out/restart.dat", text}});
    // Taken after the damaged file is in place, so the comparison below also shows that the
    // refused run did not rewrite or remove it.
    const auto before = snapshot(folder / "out");

    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    ASSERT_EQ(r.signal, 0) << r.err;
    // In a build with sanitizers, undefined behaviour may be reported while the program carries on
    // to its normal exit, so the exit status alone would not reveal it.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("out/restart.dat"), std::string::npos) << r.err;
    // A substring search, so a row may give just the beginning of a longer message, as the one
    // ending in "more than the" does.
    EXPECT_NE(r.err.find("the restart file is damaged: " + d.what), std::string::npos) << r.err;
    // Compared inside EXPECT_TRUE so that a failure prints this short sentence and not the
    // contents of all the files, some of them binary.
    EXPECT_TRUE(snapshot(folder / "out") == before) << "the output folder changed";
}

INSTANTIATE_TEST_SUITE_P(Text, DamagedRestart, ::testing::ValuesIn(textdamages()),
                         [](const ::testing::TestParamInfo<damage_t>& info) { return info.param.name; });
// Rows may share names with the Text instantiation, since the prefix keeps the full test names
// apart.
INSTANTIATE_TEST_SUITE_P(Binary, DamagedRestart, ::testing::ValuesIn(binarydamages()),
                         [](const ::testing::TestParamInfo<damage_t>& info) { return info.param.name; });

// The file as written passes: the run continues from step 5 to step 10.
class UndamagedRestart : public ::testing::TestWithParam<bool> {};

// The control for the cases above: it shows that the untouched file is accepted, and that the
// checksum routines and offsets used for the damage fit the real format.
TEST_P(UndamagedRestart, ContinuesTheRun) {
    const bool binary = GetParam();
    const auto folder = hardening::scratchfolder(binary ? "UndamagedRestartBinary" : "UndamagedRestartText");
    hardening::writefiles(folder, {{"model.toml", tenstepmodel(binary)}});
    ASSERT_EQ(hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "5"}).status, 0);
    // Rewritten with its own checksum: the test's checksum is the file's.
    const std::string text = readfile(folder / "out" / "restart.dat");
    // If this fails, the rows with rechecksum = true prove nothing about their own checks, because
    // each would already be refused at the checksum.
    EXPECT_EQ(binary ? rechecksummedbinary(text) : rechecksummed(text), text);
    // 23 and 16 are the lengths of the two first lines with their line breaks; the 23 is also the
    // first term of stepat.
    EXPECT_EQ(text.compare(0, binary ? 23 : 16, binary ? "quarn restart binary 1\n" : "quarn restart 2\n"), 0);
    if (binary) {
        // Checks one offset counted from the front and one counted from the back, so a shifted
        // layout is noticed here and not as puzzling failures of the edits.
        EXPECT_EQ(int64at(text, stepat), 5);
        EXPECT_EQ(int64at(text, nodecountat(text)), nodes);
    }
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 100 + 0.5 a^-1 x 10 a.
    std::ifstream csv(folder / "out" / "surface_0010.csv");
    std::string line;
    // Skips the line of column names.
    std::getline(csv, line);
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        // FreeSurf is the model's only output variable and so the last column, which is why the
        // text after the last comma is read.
        EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 105.0, 1e-9) << line;
    }
    // One row for each node; without this count a file holding just its header would pass the loop
    // unchecked.
    EXPECT_EQ(rows, 11);
}

INSTANTIATE_TEST_SUITE_P(Quarn, UndamagedRestart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Binary" : "Text"; });

}  // namespace

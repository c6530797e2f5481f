// Hand-edited or damaged restart files: each case changes the restart file
// a stopped run of the free-surface model left (10 steps, output every 5,
// stopped after 5) and continues the run from it. Every case ends with exit
// status 1 and "the restart file is damaged: ..." naming what is wrong, and
// leaves the output folder exactly as it was (the log, the results, the
// restart file itself).
#include <gtest/gtest.h>

#include <cstdint>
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

std::string readfile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// 64-bit FNV-1a (offset basis 14695981039346656037, prime 1099511628211) as
// 16 hexadecimal digits: the restart file's checksum of its lines up to "end".
std::string fnv1a(const std::string& bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    char buf[24];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// The text with its checksum line made to match again, as a careful forger would.
std::string rechecksummed(const std::string& text) {
    const std::string body = text.substr(0, text.rfind("\nend\n") + 5);
    return body + "checksum " + fnv1a(body) + "\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("the restart file has no \"" + from + "\"");
    return text.replace(at, from.size(), to);
}

struct damage_t {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    bool rechecksum;  // the checksum is made to match the edited text
    std::string what;  // the message after "the restart file is damaged: "
};

std::vector<damage_t> damages() {
    auto line = [](const std::string& from, const std::string& to) {
        return [from, to](const std::string& t) { return replaced(t, from, to); };
    };
    return {
        {"EditedAfterWriting", line("\nstep 5\n", "\nstep 4\n"), false,
         "its checksum does not match its content"},
        {"CutShort", [](const std::string& t) { return t.substr(0, t.size() / 2); }, false,
         "it has no checksum line"},
        {"AnOlderVersion", line("quarn restart 2", "quarn restart 1"), false, "it is of another version"},
        {"NoVariables",
         [](const std::string& t) {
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
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files[entry.path().filename().string()] = readfile(entry.path());
    return files;
}

class DamagedRestart : public ::testing::TestWithParam<damage_t> {};

TEST_P(DamagedRestart, IsRefusedBeforeTheFolderChanges) {
    const damage_t& d = GetParam();
    const auto folder = hardening::scratchfolder("DamagedRestart" + d.name);
    std::string model = hardening::basemodels().at("freesurface");
    model = replaced(model, "\"Timestep Intervals\" = [5]", "\"Timestep Intervals\" = [10]");
    hardening::writefiles(folder, {{"model.toml", model}});
    const auto first = hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "5"});
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path restart = folder / "out" / "restart.dat";
    std::string text = d.edit(readfile(restart));
    if (d.rechecksum) text = rechecksummed(text);
    hardening::writefiles(folder, {{"out/restart.dat", text}});
    const auto before = snapshot(folder / "out");

    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    ASSERT_EQ(r.signal, 0) << r.err;
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("out/restart.dat"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the restart file is damaged: " + d.what), std::string::npos) << r.err;
    EXPECT_TRUE(snapshot(folder / "out") == before) << "the output folder changed";
}

INSTANTIATE_TEST_SUITE_P(Quarn, DamagedRestart, ::testing::ValuesIn(damages()),
                         [](const ::testing::TestParamInfo<damage_t>& info) { return info.param.name; });

// The file as written passes: the run continues from step 5 to step 10.
TEST(DamagedRestartBase, UndamagedFileContinuesTheRun) {
    const auto folder = hardening::scratchfolder("UndamagedRestart");
    std::string model = hardening::basemodels().at("freesurface");
    model = replaced(model, "\"Timestep Intervals\" = [5]", "\"Timestep Intervals\" = [10]");
    hardening::writefiles(folder, {{"model.toml", model}});
    ASSERT_EQ(hardening::runquarn(folder, {"run", "model.toml", "--output", "out", "--stop-after", "5"}).status, 0);
    // Rewritten with its own checksum: the test's checksum is the file's.
    const std::string text = readfile(folder / "out" / "restart.dat");
    EXPECT_EQ(rechecksummed(text), text);
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--restart", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    // 100 + 0.5 a^-1 x 10 a.
    std::ifstream csv(folder / "out" / "surface_0010.csv");
    std::string line;
    std::getline(csv, line);
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 105.0, 1e-9) << line;
    }
    EXPECT_EQ(rows, 11);
}

}  // namespace

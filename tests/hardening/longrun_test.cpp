// A long transient run: three thousand time steps of the flowline glacier
// with result files every 250 steps. The resident memory of the run, read
// from /proc while it runs at each output step, must not grow from output to
// output once the first steps have warmed the allocator and the host's
// pools; and the plug-ins' saved arrays are created once for the one mesh
// (their "Memory allocations done" notes appear once in the log).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "basemodels.h"
#include "quarnprocess.h"

namespace {

namespace fs = std::filesystem;

constexpr int steps = 3000;
constexpr int outputevery = 250;

std::string longrunmodel() {
    std::string text = hardening::basemodels().at("flowline");
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"\"Timestep Intervals\" = [10]", "\"Timestep Intervals\" = [" + std::to_string(steps) + "]"},
        {"\"Output Intervals\" = [5]", "\"Output Intervals\" = [" + std::to_string(outputevery) + "]"},
        {"\"Max Output Level\" = 3", "\"Max Output Level\" = 4"},
    };
    for (const auto& [from, to] : edits) {
        const auto at = text.find(from);
        if (at == std::string::npos) throw std::runtime_error("the flowline base has no " + from);
        text.replace(at, from.size(), to);
    }
    return text;
}

// Resident set size of the process in kB (VmRSS), 0 once it has gone.
long residentkb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// The highest step number of a written glacier_NNNN.vtu, -1 before the first.
int lastoutputstep(const fs::path& out) {
    int last = -1;
    std::error_code ec;
    static const std::regex name("glacier_(\\d+)\\.vtu");
    for (const auto& entry : fs::directory_iterator(out, ec)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (std::regex_match(file, m, name)) last = std::max(last, std::stoi(m[1]));
    }
    return last;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(LongRun, FlowlineMemoryStaysFlatAndArraysAreMadeOnce) {
    const fs::path folder = hardening::scratchfolder("LongRun");
    hardening::writefiles(folder, {{"glacier.toml", longrunmodel()}});
    const fs::path out = folder / "out";

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        if (!std::freopen("stdout.txt", "w", stdout) || !std::freopen("stderr.txt", "w", stderr)) ::_exit(127);
        const std::string binary = QUARN_BINARY_DIR "/quarn";
        ::execl(binary.c_str(), binary.c_str(), "run", "glacier.toml", "--output", "out", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Resident memory when each output step's file first appears.
    std::map<int, long> memory;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(8);
    for (;;) {
        const int step = lastoutputstep(out);
        const long rss = residentkb(child);
        if (step >= 0 && rss > 0 && !memory.count(step)) memory[step] = rss;
        if (::waitpid(child, &status, WNOHANG) == child) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the run did not end";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ifstream errfile(folder / "stderr.txt");
    const std::string err((std::istreambuf_iterator<char>(errfile)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err;

    std::ifstream logfile(out / "quarn.log");
    const std::string log((std::istreambuf_iterator<char>(logfile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(count(log, "quarn: Time step "), steps);
    EXPECT_EQ(count(log, "Skarvel (FreeSurf): Memory allocations done"), 1);
    EXPECT_EQ(count(log, "Varnholt (getFluidity): Memory allocations done"), 1);
    for (const std::string& f : hardening::outputfaults(out, true)) ADD_FAILURE() << f;

    std::ostringstream table;
    for (const auto& [step, kb] : memory) table << "  step " << step << ": " << kb << " kB\n";
    std::cout << "Resident memory at the output steps:\n" << table.str();
    // The first output steps warm the allocator, the host's pools and the
    // result writer: the reference is the first sample from step 500 on. On a
    // busy machine the sampler may miss an output step, and the file of the
    // last step may appear after the process has gone; the samples must
    // still reach from there to a late step.
    const auto reference = memory.lower_bound(2 * outputevery);
    ASSERT_NE(reference, memory.end()) << table.str();
    ASSERT_LE(reference->first, 4 * outputevery) << table.str();
    ASSERT_GE(memory.rbegin()->first, steps - 2 * outputevery) << table.str();
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's quarantine of freed blocks grows the resident
    // memory by design; its leak check at the child's exit stands in here.
    GTEST_SKIP() << "resident memory under the address sanitizer is not the program's";
#else
    const long warm = reference->second;
    long highest = 0;
    // The last step's sample is taken while the run ends (its restart file,
    // the unread-keyword report, the freeing of the model): one-time work, not
    // the per-step loop whose growth this measures.
    for (auto at = reference; at != memory.end() && at->first < steps; ++at) highest = std::max(highest, at->second);
    // 2500 steps that each kept as little as 200 bytes would add 500 kB.
    EXPECT_LE(highest - warm, 256) << table.str();
#endif
}

}  // namespace

// Runs of the quarn command in one process and under mpirun, and the
// comparison of their result tables, for the partitioned tests.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace partitioned {

namespace fs = std::filesystem;

inline std::string readfile(const fs::path& p) {
    std::ifstream in(p);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct result_t {
    int status = -1;
    std::string out, err;
};

// Runs `quarn ARGS` in `folder`, under mpirun with `ranks` processes when
// ranks > 0, killed after two minutes (a hang fails the test).
inline result_t quarn(const fs::path& folder, int ranks, const std::string& args) {
    // Processes waiting for a message yield their core: the tests run
    // beside others on oversubscribed cores. Unbound (--bind-to none): by
    // default mpirun ties the processes of a 2-process run to the first two
    // cores of the machine, so every such test run at once would share them.
    std::string command = "cd '" + folder.string() + "' && OMPI_MCA_mpi_yield_when_idle=1 timeout 120 ";
    if (ranks > 0) {
        // Under the sanitizers the partitioned processes keep the address
        // and undefined-behaviour checks; MPI's run-time keeps blocks of its
        // own that the leak checker cannot tell from leaks.
        command += "env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" mpirun --oversubscribe --bind-to none ";
        if (::geteuid() == 0) command += "--allow-run-as-root ";
        command += "-n " + std::to_string(ranks) + " ";
    }
    command += std::string(QUARN_BINARY_DIR) + "/quarn " + args + " >out.txt 2>err.txt";
    const int raw = std::system(command.c_str());
    result_t r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = readfile(folder / "out.txt");
    r.err = readfile(folder / "err.txt");
    return r;
}

inline fs::path scratch(const std::string& name) {
    const fs::path p = fs::temp_directory_path() / ("quarn_partitioned_" + std::to_string(::getpid())) / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

// An example's description with replacements (regular expressions, each
// matching once at least), written into the folder.
inline void writemodel(const fs::path& folder, const std::string& example,
                const std::vector<std::pair<std::string, std::string>>& replace) {
    std::string text = readfile(fs::path(QUARN_SOURCE_DIR) / "examples" / example);
    for (const auto& [from, to] : replace) {
        const std::regex pattern(from);
        ASSERT_TRUE(std::regex_search(text, pattern)) << from;
        text = std::regex_replace(text, pattern, to);
    }
    std::ofstream(folder / "model.toml") << text;
}

using table_t = std::vector<std::vector<std::string>>;

inline table_t readcsv(const fs::path& p) {
    table_t t;
    std::istringstream in(readfile(p));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> row;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, ',')) row.push_back(field);
        t.push_back(row);
    }
    return t;
}

// The same table to a relative tolerance (scaled by the column's largest
// magnitude), the header exactly; in the columns named `pattern` (the
// free-surface residual) only the nodes where the value is nonzero must be
// the same: the residual is nonzero exactly at the nodes held at a bound,
// and its value there follows the upwind weight of a velocity that vanishes
// on ice-free ground, which the last bit of the surface switches on or off.
inline void expectsametable(const fs::path& a, const fs::path& b, double tolerance,
                     const std::vector<std::string>& pattern = {}, bool commonscale = false) {
    const table_t x = readcsv(a), y = readcsv(b);
    ASSERT_FALSE(x.empty()) << a;
    ASSERT_EQ(x.size(), y.size()) << a << " " << b;
    ASSERT_EQ(x[0], y[0]);
    const std::size_t columns = x[0].size();
    std::vector<double> scale(columns, 0.0);
    for (std::size_t i = 1; i < x.size(); ++i)
        for (std::size_t j = 0; j < columns && j < x[i].size(); ++j)
            if (!x[i][j].empty()) scale[j] = std::max(scale[j], std::fabs(std::stod(x[i][j])));
    // A budget's columns are terms of one sum: each is measured against the
    // largest of them (the imbalance, their difference, is round-off).
    if (commonscale) {
        const double largest = *std::max_element(scale.begin() + 3, scale.end());
        std::fill(scale.begin() + 3, scale.end(), largest);
    }
    for (std::size_t i = 1; i < x.size(); ++i) {
        ASSERT_EQ(x[i].size(), y[i].size()) << i;
        for (std::size_t j = 0; j < x[i].size(); ++j) {
            if (x[i][j] == y[i][j]) continue;
            ASSERT_FALSE(x[i][j].empty() || y[i][j].empty()) << a << " row " << i << " column " << x[0][j];
            const double u = std::stod(x[i][j]), v = std::stod(y[i][j]);
            if (std::find(pattern.begin(), pattern.end(), x[0][j]) != pattern.end()) {
                EXPECT_EQ(u == 0.0, v == 0.0) << b << " row " << i << " column " << x[0][j];
                continue;
            }
            // The shallow-ice velocity grows as H^(n+1) of a thickness that
            // is round-off at the margin, and its vertical part is the
            // difference of two such terms: a looser measure there.
            const double within = x[0][j].rfind("Flow Solution", 0) == 0 ? 1e-3 : tolerance;
            EXPECT_LE(std::fabs(u - v), within * std::max(scale[j], 1e-300))
                << b << " row " << i << " column " << x[0][j] << ": " << x[i][j] << " vs " << y[i][j];
        }
    }
}

inline int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

inline int heldnodes(const fs::path& csv, const std::string& column) {
    const table_t t = readcsv(csv);
    const auto j = static_cast<std::size_t>(std::find(t[0].begin(), t[0].end(), column) - t[0].begin());
    int n = 0;
    for (std::size_t i = 1; i < t.size(); ++i) n += j < t[i].size() && std::stod(t[i][j]) != 0.0;
    return n;
}

}  // namespace partitioned

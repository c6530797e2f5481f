// Whole runs of the quarn command on the examples scaled up: the ice cap
// (plan-view quadrilaterals, shallow-ice velocity and the bounded free
// surface) and the flowline glacier, at about 10^4, 10^5 and 10^6 nodes, a
// few time steps each. Three runs of the same description tell the costs
// apart: output at every step, no output, and a single step without output.
//   per step        (T_no_output - T_one_step) / (steps - 1)
//   per output step (T_every_step - T_no_output) / output steps
// Times are the processor seconds of the quarn process (user + system, one
// thread), peak_MB its peak resident memory in the run with output at every
// step. The difference of two runs swings by a second or more on a loaded
// machine, so the run also logs the wall time of each of its output steps
// (results, budget series and restart file, "Output of step ...: (s)" at
// output level 4): output_wall_s is their median, output_wall_max_s the
// largest. The scaled ice cap solves its surface with BiCGStab and ILU0 (the
// example's UMFPACK factorisation does not fit 10^6 nodes; see
// examples/README.md). QUARN_RUN_BENCH_QUARN in the environment names another
// quarn to run (an earlier build, to compare).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string readtext(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the line that starts with `key` by `line`.
void setline(std::string& text, const std::string& key, const std::string& line) {
    std::size_t at = text.find("\n" + key);
    if (at == std::string::npos) throw std::runtime_error("no line " + key);
    ++at;
    const std::size_t end = text.find('\n', at);
    text.replace(at, end - at, line);
}

// The example with the mesh, the number of steps and the output interval
// of the benchmark.
std::string scaled(bool icecap, int nodes, int steps, int outputinterval) {
    std::string text = readtext(std::string(QUARN_EXAMPLES) + (icecap ? "/icecap/icecap.toml" : "/flowline/glacier.toml"));
    if (icecap) {
        const int m = static_cast<int>(std::lround(std::sqrt(static_cast<double>(nodes)))) - 1;
        setline(text, "divisions", "divisions = [" + std::to_string(m) + ", " + std::to_string(m) + "]");
        setline(text, "\"Linear System Solver\"", "\"Linear System Solver\" = \"Iterative\"");
        setline(text, "\"Linear System Direct Method\"", "\"Linear System Preconditioning\" = \"ILU0\"");
    } else {
        setline(text, "divisions", "divisions = " + std::to_string(nodes - 1));
    }
    setline(text, "\"Timestep Intervals\"", "\"Timestep Intervals\" = [" + std::to_string(steps) + "]");
    setline(text, "\"Output Intervals\"", "\"Output Intervals\" = [" + std::to_string(outputinterval) + "]");
    setline(text, "\"Max Output Level\"", "\"Max Output Level\" = 4");
    return text;
}

struct runfigures {
    double cpu = 0.0;
    double peakmb = 0.0;
    int vtufiles = 0;
    std::vector<double> outputwall;  // wall seconds of each output step, from the log
};

// The seconds of the log's lines "quarn: Output of step N: (s) SECONDS".
std::vector<double> outputtimes(const std::string& log) {
    std::vector<double> out;
    std::istringstream in(readtext(log));
    const std::string mark = "Output of step";
    for (std::string line; std::getline(in, line);) {
        if (line.find(mark) == std::string::npos) continue;
        const std::size_t at = line.find("(s)");
        if (at != std::string::npos) out.push_back(std::atof(line.c_str() + at + 3));
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

// Runs quarn on the description in a folder of its own.
runfigures runquarn(const std::string& folder, const std::string& description) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string model = folder + "/model.toml";
    std::ofstream(model) << description;
    const pid_t child = fork();
    if (child == 0) {
        const std::string out = folder + "/output";
        if (std::freopen((folder + "/stdout").c_str(), "w", stdout) == nullptr) _exit(126);
        const char* quarn = std::getenv("QUARN_RUN_BENCH_QUARN");
        if (quarn == nullptr || *quarn == '\0') quarn = QUARN_EXECUTABLE;
        execl(quarn, quarn, "run", model.c_str(), "--output", out.c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("quarn run failed in " + folder);
    runfigures r;
    r.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    r.peakmb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    for (const auto& entry : fs::directory_iterator(folder + "/output"))
        if (entry.path().extension() == ".vtu") ++r.vtufiles;
    r.outputwall = outputtimes(folder + "/output/quarn.log");
    return r;
}

void BM_QuarnRun(benchmark::State& state) {
    const bool icecap = state.range(0) == 0;
    const int nodes = static_cast<int>(state.range(1));
    constexpr int steps = 3;
    const std::string base = (fs::temp_directory_path() / ("quarn-run-bench-" + std::to_string(getpid()))).string();
    runfigures every, none, one;
    for (auto _ : state) {
        try {
            every = runquarn(base + "/every", scaled(icecap, nodes, steps, 1));
            none = runquarn(base + "/none", scaled(icecap, nodes, steps, 0));
            one = runquarn(base + "/one", scaled(icecap, nodes, 1, 0));
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        state.SetIterationTime(every.cpu);
    }
    fs::remove_all(base);
    const int outputs = every.vtufiles - none.vtufiles;
    state.counters["nodes"] = nodes;
    state.counters["steps"] = steps;
    state.counters["run_s"] = every.cpu;
    state.counters["per_step_s"] = (none.cpu - one.cpu) / (steps - 1);
    state.counters["per_output_s"] = outputs > 0 ? (every.cpu - none.cpu) / outputs : 0.0;
    state.counters["peak_MB"] = every.peakmb;
    state.counters["output_wall_s"] = median(every.outputwall);
    state.counters["output_wall_max_s"] =
        every.outputwall.empty() ? 0.0 : *std::max_element(every.outputwall.begin(), every.outputwall.end());
}

}  // namespace

// Ice cap (flowline:0) and flowline (flowline:1) at about 10^4, 10^5 and 10^6
// nodes; --benchmark_filter=/nodes:100000/ picks one size.
BENCHMARK(BM_QuarnRun)
    ->ArgsProduct({{0, 1}, {10000, 100000, 1000000}})
    ->ArgNames({"flowline", "nodes"})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

BENCHMARK_MAIN();

/*
 * Runs the built quarn command in a child process and afterwards checks the files it left. A test
 * usually takes an empty folder, writes a model into it, runs the command there and then passes
 * the output folder to the checks. The run hands back its exit status or signal together with the
 * captured output, which travels through two text files in the case's folder. The checks return
 * their findings as lines of text, so one pass over a folder can report several faults and an
 * empty list means none was found.
 */
#include "quarnprocess.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace hardening {

namespace fs = std::filesystem;

std::string readfile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// The sanitizer options of the environment, with the exit status of a report
// set to 99 (later options override earlier ones).
std::string sanitizeroption(const char* variable) {
    const char* current = std::getenv(variable);
    std::string value = current ? current : "";
    if (!value.empty()) value += ":";
    // With "detect_leaks=0" in the environment the result is
    // "detect_leaks=0:exitcode=99:halt_on_error=1"; with the variable unset or empty there is no
    // leading colon.
    return value + "exitcode=99:halt_on_error=1";
}

// Faults of the file's structure end the check at once, since the array checks need the point
// count; faults inside the arrays are gathered and the scan goes on.
std::vector<std::string> vtufaults(const fs::path& path, bool finite) {
    std::vector<std::string> faults;
    const std::string name = path.filename().string();
    const std::string text = readfile(path);
    const auto end = text.find_last_not_of(" \n\r\t");
    if (text.rfind("<?xml", 0) != 0 || end == std::string::npos ||
        text.compare(end + 1 - 10, 10, "</VTKFile>") != 0) {
        faults.push_back(name + ": not a whole VTK XML file");
        return faults;
    }
    std::smatch piece;
    if (!std::regex_search(text, piece, std::regex("NumberOfPoints=\"(\\d+)\" NumberOfCells=\"(\\d+)\""))) {
        faults.push_back(name + ": no piece size");
        return faults;
    }
    const long points = std::stol(piece[1]);
    const auto pointdata = text.find("<PointData>"), pointend = text.find("</PointData>");
    // A file without a point data section is accepted: there are no arrays to count.
    if (pointdata == std::string::npos || pointend == std::string::npos) return faults;
    const std::string data = text.substr(pointdata, pointend - pointdata);
    const std::regex array("<DataArray[^>]*Name=\"([^\"]*)\" NumberOfComponents=\"(\\d+)\"[^>]*>([^<]*)</DataArray>");
    for (auto it = std::sregex_iterator(data.begin(), data.end(), array); it != std::sregex_iterator(); ++it) {
        const std::string field = (*it)[1];
        const long components = std::stol((*it)[2]);
        std::istringstream values((*it)[3].str());
        long count = 0;
        std::string token;
        while (values >> token) {
            char* stop = nullptr;
            // strtod also reads "inf" and "nan", and turns a number too large for a double into an
            // infinity. Whatever it leaves unread, such as the "x" of "1.5x", shows that the token
            // is no number.
            const double v = std::strtod(token.c_str(), &stop);
            if (*stop != '\0') faults.push_back(name + ": " + field + ": \"" + token + "\" is no number");
            // "nan" marks a node where the variable has no value.
            else if (finite && std::isinf(v)) faults.push_back(name + ": " + field + ": non-finite " + token);
            ++count;
        }
        // A field of 3 components on 231 points must hold 693 values; an array cut short or with
        // extra tokens differs.
        if (count != points * components)
            faults.push_back(name + ": " + field + ": " + std::to_string(count) + " values for " +
                             std::to_string(points) + " points");
    }
    return faults;
}

std::vector<std::string> pvdfaults(const fs::path& path) {
    std::vector<std::string> faults;
    const std::string text = readfile(path);
    if (text.find("</VTKFile>") == std::string::npos) faults.push_back(path.filename().string() + ": not whole");
    const std::regex file("file=\"([^\"]*)\"");
    // The names are resolved against the folder of the .pvd itself, not the working directory of
    // the test.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), file); it != std::sregex_iterator(); ++it)
        if (!fs::exists(path.parent_path() / (*it)[1].str()))
            faults.push_back(path.filename().string() + " names " + (*it)[1].str() + ", which does not exist");
    return faults;
}

std::vector<std::string> csvfaults(const fs::path& path, bool finite) {
    std::vector<std::string> faults;
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened fails here too and is reported as empty.
    if (!std::getline(in, line)) return {path.filename().string() + ": empty"};
    // "a,b,c" has two commas and so three fields; an empty line counts as one field.
    const auto fields = [](const std::string& l) { return std::count(l.begin(), l.end(), ',') + 1; };
    const auto header = fields(line);
    // The header is row 1, so the first data row is reported as row 2, its line number in the
    // file.
    int row = 1;
    while (std::getline(in, line)) {
        ++row;
        if (fields(line) != header)
            faults.push_back(path.filename().string() + ": row " + std::to_string(row) + " has another field count");
        // Unlike in the .vtu check, "nan" is a fault here as well as an infinity.
        if (finite) {
            std::istringstream s(line);
            std::string token;
            while (std::getline(s, token, ','))
                if (!std::isfinite(std::strtod(token.c_str(), nullptr)))
                    faults.push_back(path.filename().string() + ": row " + std::to_string(row) + ": " + token);
        }
    }
    return faults;
}

}  // namespace

fs::path scratchfolder(const std::string& name) {
    // The process id keeps test programs running at the same time apart. Within one program each
    // case needs its own name, because a second call with the same name deletes the first one's
    // files.
    const fs::path folder = fs::temp_directory_path() / ("quarn-hardening-" + std::to_string(::getpid())) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void writefiles(const fs::path& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [name, contents] : files) {
        // A name such as "out/model_0000.vtu" needs its folder first, as ofstream creates none; a
        // folder already there is no error.
        fs::create_directories((folder / name).parent_path());
        std::ofstream out(folder / name, std::ios::binary);
        out << contents;
        if (!out) throw std::runtime_error("cannot write " + (folder / name).string());
    }
}

processresult_t runquarn(const fs::path& folder, const std::vector<std::string>& args, int seconds,
                         long long filesizelimit) {
    // The child opens these paths after its chdir, so `folder` has to be absolute for parent and
    // child to mean the same files.
    const fs::path out = folder / "stdout.txt", err = folder / "stderr.txt";
    const std::string asan = sanitizeroption("ASAN_OPTIONS"), ubsan = sanitizeroption("UBSAN_OPTIONS");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // Set-up failures leave through _exit, which skips the exit handlers and the stdio buffers
        // inherited from the test program; status 127 tells them apart from the command's own 0 or
        // 1.
        if (::chdir(folder.c_str()) != 0) ::_exit(127);
        if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr)) ::_exit(127);
        ::setenv("ASAN_OPTIONS", asan.c_str(), 1);
        ::setenv("UBSAN_OPTIONS", ubsan.c_str(), 1);
        // Both the ignored signal and the limit survive execv, so they hold in the command itself.
        if (filesizelimit > 0) {
            // As on a full disk: a write beyond the limit fails (EFBIG)
            // instead of the signal ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {};
            // The limit counts for each file separately, the captured stdout and stderr included.
            // Lowering the hard limit too keeps an unprivileged child from raising it again.
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(filesizelimit);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
        }
        const std::string binary = QUARN_BINARY_DIR "/quarn";
        // execv takes non-const pointers but does not change the strings; `binary` and `args`
        // outlive the call, and the array must end in a null pointer.
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    processresult_t result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // Polling without blocking lets the loop watch the deadline. The child is asked about before
    // the clock, so a run found finished is not counted as timed out.
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        if (std::chrono::steady_clock::now() > deadline) {
            // After a kill the blocking wait collects the child, leaving no zombie, and `signal`
            // then normally holds SIGKILL beside this flag.
            result.timedout = true;
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Only one of the two applies: a child ended by a signal keeps status -1, and one that exited
    // keeps signal 0.
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // Read only once the child has been collected, so its own output is complete.
    result.out = readfile(out);
    result.err = readfile(err);
    return result;
}

std::vector<std::string> outputfaults(const fs::path& outputdir, bool finite) {
    std::vector<std::string> faults;
    // A run that ended before making its output folder has no faults.
    if (!fs::exists(outputdir)) return faults;
    for (const auto& entry : fs::directory_iterator(outputdir)) {
        const fs::path& p = entry.path();
        // Only the last extension counts: "model_0001.vtu.partial" is not parsed as a .vtu, but is
        // still reported by the name check below.
        const std::string ext = p.extension().string();
        if (ext == ".vtu") {
            for (auto& f : vtufaults(p, finite)) faults.push_back(f);
        } else if (ext == ".pvd") {
            for (auto& f : pvdfaults(p)) faults.push_back(f);
        } else if (ext == ".csv") {
            for (auto& f : csvfaults(p, finite)) faults.push_back(f);
        }
        // Result files are written under "NAME.partial" and renamed once whole.
        if (p.filename().string().find(".partial") != std::string::npos)
            faults.push_back(p.filename().string() + ": a temporary file left behind");
    }
    return faults;
}

}  // namespace hardening

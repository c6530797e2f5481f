// On a terminal the command shows one progress line that it rewrites in
// place (time step out of the total, simulated time, wall time); the tests
// that read its output through pipes see none of it.
#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "quarnrun.h"

namespace {

struct terminalrun_t {
    int status = -1;
    std::string screen;  // everything the command wrote to its terminal
};

// Runs build/quarn with its standard output and error on a pseudo-terminal.
terminalrun_t runonterminal(const std::string& model, const std::string& output) {
    terminalrun_t result;
    int master = -1;
    const pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) return result;
    if (child == 0) {
        const std::string binary = QUARN_BINARY_DIR "/quarn";
        ::execl(binary.c_str(), binary.c_str(), "run", model.c_str(), "--output", output.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            result.screen.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;  // EIO once the child has closed its side
    }
    ::close(master);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The ice cap runs 300 steps: the line is rewritten with a carriage return,
// a few times a second and once more at the last step.
TEST(QuarnTerminal, ProgressLineIsRewrittenInPlace) {
    const std::string out = quarntest::freshfolder("terminal");
    const terminalrun_t run = runonterminal(QUARN_SOURCE_DIR "/examples/icecap/icecap.toml", out + "/result");
    ASSERT_EQ(run.status, 0) << run.screen;
    EXPECT_GE(count(run.screen, "\rquarn: step "), 1) << run.screen;
    EXPECT_NE(run.screen.find("\rquarn: step 300/300  time "), std::string::npos) << run.screen;
    EXPECT_NE(run.screen.find(" wall "), std::string::npos) << run.screen;
    // Nothing but progress lines: the solvers' messages go to the log.
    EXPECT_EQ(run.screen.find("Skarvel"), std::string::npos) << run.screen;
}

}  // namespace

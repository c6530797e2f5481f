// The plug-in libraries export their entry points and nothing else: every
// other function, every inlined template and every static object stays
// hidden, so that two plug-ins (or a plug-in and the host) never resolve each
// other's symbols.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Names of the dynamic symbols the library defines, from `nm -D
// --defined-only`. Every defined kind counts (text, data, read-only data,
// bss, weak, unique, indirect), weak ones included: an inline function or
// template instance that leaks out shows as W or V. Only absolute symbols
// (A), which name version nodes rather than code or data, are left out. A
// version suffix (name@@NODE) is cut off.
std::set<std::string> exportedsymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only '" + library + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::set<std::string> symbols;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return symbols;
    }
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) output += buffer.data();
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (!(fields >> address >> kind >> name)) {
            ADD_FAILURE() << "unexpected nm output: " << line;
            continue;
        }
        if (kind == "A") continue;
        symbols.insert(name.substr(0, name.find('@')));
    }
    return symbols;
}

std::string plugin(const char* name) { return std::string(QUARN_BINARY_DIR) + "/plugins/lib" + name + ".so"; }

}  // namespace

TEST(Exports, VarnholtExportsExactlyItsThirteenEntryPoints) {
    const std::set<std::string> expected = {
        "getpressuremeltingpoint_", "getheatconductivity_",    "getheatcapacity_",  "getviscosityfactor_",
        "getfluidity_",             "getnetboundaryheatflux_", "getnormalheatflux_", "getbasalmeltingvelocity_",
        "basalslip_",               "computemassbalance_",     "getsiastress_",     "stresssia_",
        "invstresssia_"};
    EXPECT_EQ(exportedsymbols(plugin("Varnholt")), expected);
}

TEST(Exports, SkarvelExportsOnlyItsSolver) {
    const std::set<std::string> expected = {"skarvel_"};
    EXPECT_EQ(exportedsymbols(plugin("Skarvel")), expected);
}

/*
 * Exercises the plug-in loader from a library name to a callable address, and the messages given
 * when a step fails. Successful lookups are followed by a call or an address comparison, so
 * reaching the wrong symbol would show. Failing lookups run inside fataltext, which turns the
 * fatal_error into a string for substring checks. Tests that need their own library file put it in
 * a scratchfolder and pass that folder to addpluginpath.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "loader.h"
#include "messages.h"
#include "records.h"

using namespace quarn;
namespace fs = std::filesystem;

namespace {

const std::string pluginfolder = std::string(QUARN_BINARY_DIR) + "/plugins";

// Returns an empty string when the action does not fail, so a missing error shows up as a failed
// contains check. Other exception types pass through.
std::string fataltext(const std::function<void()>& action) {
    try {
        action();
    } catch (const fatal_error& e) {
        return e.caller + ": " + e.text;
    }
    return "";
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A fresh folder for copies of the test plug-in under other names.
struct scratchfolder {
    fs::path path;
    scratchfolder() {
        // mkdtemp overwrites the six X characters in place, hence the named, writable string.
        std::string pattern = (fs::temp_directory_path() / "quarnloaderXXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~scratchfolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

}  // namespace

TEST(Loader, BindsUserFunctionsByLowercaseNameWithUnderscore) {
    userfunction_t twice = binduserfunction("QuarnTestPlugin", "DoubleArgument");
    ASSERT_NE(twice, nullptr);
    model_t model;
    int node = 3;
    double x = 1.75;
    EXPECT_EQ(twice(model, node, x), 3.5);
    userfunction_t tagged = binduserfunction(text_t("QuarnTestPlugin"), text_t("NODEANDARGUMENT"));
    // Node 3 and x 1.75 both show in 3001.75, so the check covers both arguments.
    EXPECT_EQ(tagged(model, node, x), 3001.75);
    EXPECT_EQ(bindentrypoint("QuarnTestPlugin", "doubleargument"), reinterpret_cast<void*>(twice));
}

TEST(Loader, BindsUserSolvers) {
    usersolver_t fill = bindusersolver("QuarnTestPlugin", "FillTimeStep");
    model_t model;
    solver_t solver;
    variable_t variable;
    variable.values.allocate(3, 0.0);
    solver.variable = &variable;
    double dt = 0.25;
    bool transient = true;
    fill(model, solver, dt, transient);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(variable.values(i), 0.25);
}

TEST(Loader, LibraryNamesAsGivenWithPrefixOrWithSuffix) {
    void* byname = loadlibrary("QuarnTestPlugin");
    ASSERT_NE(byname, nullptr);
    EXPECT_EQ(loadlibrary("QuarnTestPlugin  "), byname);
    EXPECT_EQ(loadlibrary("libQuarnTestPlugin.so"), byname);
    EXPECT_EQ(loadlibrary(pluginfolder + "/libQuarnTestPlugin.so"), byname);

    scratchfolder scratch;
    fs::copy_file(pluginfolder + "/libQuarnTestPlugin.so", scratch.path / "Copied.so");
    // Tried before the folder is added, so the later success must come from addpluginpath and not
    // from a folder already searched.
    const std::string before = fataltext([] { loadlibrary("Copied"); });
    EXPECT_TRUE(contains(before, "\"Copied\"")) << before;
    addpluginpath(scratch.path.string() + "/");
    void* copied = loadlibrary("Copied");
    ASSERT_NE(copied, nullptr);
    userfunction_t twice = binduserfunction("Copied", "DoubleArgument");
    model_t model;
    int node = 1;
    double x = -4.0;
    EXPECT_EQ(twice(model, node, x), -8.0);
}

TEST(Loader, MissingLibraryNamesItAndTheFoldersSearched) {
    scratchfolder scratch;
    addpluginpath(scratch.path.string());
    const std::string text = fataltext([] { loadlibrary("NoSuchPlugin"); });
    // The "Loader: " prefix is the caller field, joined on by fataltext.
    EXPECT_TRUE(contains(text, "Loader: Library \"NoSuchPlugin\" not found")) << text;
    EXPECT_TRUE(contains(text, pluginfolder)) << text;
    EXPECT_TRUE(contains(text, scratch.path.string())) << text;
    const std::string bound = fataltext([] { binduserfunction("NoSuchPlugin", "DoubleArgument"); });
    EXPECT_TRUE(contains(bound, "\"NoSuchPlugin\" not found")) << bound;
    // The entry point is reported in its looked-up form, lowercase with a trailing underscore,
    // even though the library itself was missing.
    EXPECT_TRUE(contains(bound, "entry point \"doubleargument_\"")) << bound;
}

TEST(Loader, MissingSymbolNamesItAndTheLibrary) {
    const std::string text = fataltext([] { bindentrypoint("QuarnTestPlugin", "NoSuchFunction"); });
    EXPECT_TRUE(contains(text, "\"nosuchfunction_\"")) << text;
    EXPECT_TRUE(contains(text, "\"QuarnTestPlugin\"")) << text;
}

TEST(Loader, AFileThatIsNoLibraryIsReported) {
    scratchfolder scratch;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before loadlibrary opens it.
    std::ofstream(scratch.path / "libBroken.so") << "not a shared object\n";
    addpluginpath(scratch.path.string());
    const std::string text = fataltext([] { loadlibrary("Broken"); });
    EXPECT_TRUE(contains(text, "\"Broken\"")) << text;
    EXPECT_TRUE(contains(text, "cannot be loaded")) << text;
}

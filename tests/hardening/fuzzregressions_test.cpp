// Inputs that the fuzz targets found to crash the readers, kept as
// regression cases (fuzz/regressions/<target>/). Each must now be read or
// refused with quarn::fatal_error, in this build too (with the sanitizers
// in the sanitizer build).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

#include "gmshreader.h"
#include "lists.h"
#include "messages.h"
#include "model.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> regressions(const std::string& target) {
    std::vector<fs::path> files;
    const fs::path folder = fs::path(QUARN_SOURCE_DIR) / "fuzz" / "regressions" / target;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

TEST(FuzzRegressions, GmshMeshesAreReadOrRefused) {
    quarn::setmessagestream(nullptr);
    for (const fs::path& file : regressions("gmshmesh")) {
        try {
            quarn::gmshgroups_t groups;
            quarn::mesh_t mesh = quarn::readgmshmesh(file.string(), &groups);
        } catch (const quarn::fatal_error& e) {
            EXPECT_EQ(e.caller, "readgmshmesh") << file;
            EXPECT_EQ(e.text.rfind(file.string() + ":", 0), 0u) << e.text;
        }
    }
}

// A NaN or infinite abscissa leaves no interval to interpolate in (a one-row
// table at a NaN abscissa was read past its end): such a table is refused
// where it is made.
TEST(FuzzRegressions, TableWithNonFiniteAbscissaIsRefused) {
    quarn::model_t model;
    quarn::initmodel(model);
    quarn::valuelist_t list;
    for (const double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        try {
            quarn::listaddtable(list, "Min FreeSurf", "Coordinate 1", {0.0, x}, {1.0, 2.0});
            ADD_FAILURE() << "a table with abscissa " << x << " was made";
        } catch (const quarn::fatal_error& e) {
            EXPECT_EQ(e.caller, "ListAddTable");
            EXPECT_EQ(e.text, "Keyword \"Min FreeSurf\": table abscissae must be finite numbers (entry 2)");
        }
    }
    EXPECT_EQ(quarn::listfind(&list, "Min FreeSurf"), nullptr);
}

}  // namespace

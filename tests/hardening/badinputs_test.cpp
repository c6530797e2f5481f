// Bad inputs through the quarn command: each case changes one thing in a
// small model description that runs cleanly (basemodels.h) and runs the
// built command on it in a child process. A case ends either with exit
// status 1 and the routine's own message, or runs to its end (exit 0) with
// the result it defines; none may crash, hang, trip a sanitizer or leave a
// result file that is not whole. A run that ends with status 1 has written
// the initial state at most: those files hold finite numbers, unless the
// case names the non-finite value it carries there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "basemodels.h"
#include "quarnprocess.h"

namespace {

// The ending a case expects. It decides three checks in EndsCleanly: the exit status, whether an
// error line must stand on standard error, and whether the result files may hold non-finite
// numbers.
enum class outcome {
    fails,    // exit status 1 with the message on standard error
    runs,     // exit status 0, every result value finite; the message (a warning) when given
    // The files are then not required to be finite, so only the columns listed in the case's
    // results pin down which values may be NaN or infinite. A case with this outcome should
    // therefore list them.
    carries,  // exit status 0; a non-finite input value is carried into the results as it is
};

// A column of a result CSV in the output folder that holds the value in every
// row: within the tolerance when the value is finite, the same infinity, or
// not a number.
struct columnvalue_t {
    // Path below the run's output folder. The number in the name is the time step:
    // surface_0000.csv is the initial state, surface_0005.csv the state after five steps.
    std::string file;
    // Compared whole with the header fields, which are split at commas, so a name that contains a
    // comma can't be found.
    std::string column;
    // A NaN here asks for NaN in every row. An infinity must match in sign as well.
    double value;
    // An absolute bound, used only when the value is finite; the cases with NaN or infinity give
    // 0.0 as a filler.
    double tolerance;
};

// One row of the table in badinputs(). The rows are filled by position, so the order of the
// members matters. The last three have defaults and may be left off; a row that needs a later one
// writes {} for those before it, as MisspeltKeywordStrict does for its results ahead of the extra
// argument.
struct badinput_t {
    // Serves as the gtest parameter name and as the name of the scratch folder. It must be unique
    // in the table and made of letters, digits and underscores only.
    std::string name;
    // Key of the unchanged description in hardening::basemodels().
    std::string base;
    // Applied in order, each to the text the earlier ones left, and each to the first place where
    // its text is found. A text that also occurs further up in the base must be lengthened until
    // it is unambiguous, which is why some rows quote two neighbouring lines.
    std::vector<std::pair<std::string, std::string>> edits;  // text found in the base -> its replacement
    // Keys are paths relative to the scratch folder and may lead into out/, which plants results
    // of an earlier run before the command starts. The key model.toml is no use here, since the
    // test overwrites it with the edited description.
    std::map<std::string, std::string> files;                 // further files beside the description
    outcome expected;
    // Any part of standard error, so a row may quote just the telling piece of a longer line.
    // Empty means that no message is checked, not that the run must be silent.
    std::string message;
    // Checked whatever the outcome: InitialSurfaceNaN ends with status 1 and still has its initial
    // state read back.
    std::vector<columnvalue_t> results = {};  // what the results hold, where the case defines it
    std::vector<std::string> extraargs = {};  // after `run model.toml --output out`
    // Each name must also be a key of files, because the contents found after the run are compared
    // with the text stored there.
    std::vector<std::string> kept = {};       // of `files`: still there with their contents after the run
};

// Equals nothing, not even itself, so the code below recognises it with isnan or isfinite and
// never by comparison.
constexpr double notanumber = std::numeric_limits<double>::quiet_NaN();
// Positive infinity. A column of negative infinities does not match it.
constexpr double infinity = std::numeric_limits<double>::infinity();

// The free-surface base after its five years: 100 + 0.5 a^-1 x 5 a at every node.
const columnvalue_t surfaceafterfiveyears = {"surface_0005.csv", "FreeSurf", 102.5, 1e-9};

// The laws base's viscosity factor 2 (2 E A)^(-1/3) for ice at its pressure
// melting point (homologous temperature 0, the warm regime):
// A = 1.916e3 exp(-139e3 / (8.314 x 273.16)) = 5.02753e-24, E = 1,
// 2 (1.005506e-23)^(-1/3) = 9.266204e7.
const double viscosityfactoratmeltingpoint = 9.266204e7;

// A Gmsh 2.2 line mesh along x: the nodes at the given abscissae, the line
// elements between the given node pairs (body 1 "glacier"), and the end
// points as boundaries 1 "left" (the first node) and 2 "right" (the last).
std::string linemesh(const std::vector<double>& x, const std::vector<std::pair<int, int>>& lines) {
    std::ostringstream s;
    // 17 significant digits bring a double back unchanged. A NaN is written as nan, which is the
    // word that the message expected by GmshNodeCoordinateNaN quotes.
    s.precision(17);
    s << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n3\n0 1 \"left\"\n0 2 \"right\"\n1 1 \"glacier\"\n"
      << "$EndPhysicalNames\n$Nodes\n" << x.size() << "\n";
    // Nodes are numbered from 1, the numbering that the pairs in lines use too.
    for (std::size_t i = 0; i < x.size(); ++i) s << i + 1 << " " << x[i] << " 0 0\n";
    // The count includes the two end points, which come first as elements 1 and 2. The right end
    // is the last node of the list, so it stays right when a node is repeated in the middle.
    s << "$EndNodes\n$Elements\n" << lines.size() + 2 << "\n1 15 2 1 1 1\n2 15 2 2 2 " << x.size() << "\n";
    // Goes on after the two end points: the first pair becomes element 3, the fifth element 7.
    int tag = 3;
    // The pair is written in the order given, so {6, 5} yields an element that runs backwards
    // along x, and {5, 5} one that names a single node twice.
    for (const auto& [a, b] : lines) s << tag++ << " 1 2 1 1 " << a << " " << b << "\n";
    s << "$EndElements\n";
    return s.str();
}

// 1200 m elements on [0, 12000]; `dup` repeats the node at 6000 m.
std::vector<double> abscissae(bool dup) {
    std::vector<double> x;
    // Eleven nodes for ten elements. Each position is computed from i and not summed up, so the
    // repeated node gets exactly the same coordinate as its twin and the element between them has
    // length zero.
    for (int i = 0; i <= 10; ++i) {
        x.push_back(1200.0 * i);
        // The twins become nodes 6 and 7, and every later node moves up by one: the node at 7200 m
        // is number 7 without the repeat and number 8 with it. The list then has 12 entries.
        if (dup && i == 5) x.push_back(1200.0 * i);
    }
    return x;
}

// Elements that join neighbouring nodes from first to last, both included: chain(1, 11) gives the
// ten pairs (1, 2) to (10, 11). If last is not above first, the result is empty. Over the list
// with twins, chain(1, 12) contains the pair (6, 7), the sixth element and the one of zero length.
std::vector<std::pair<int, int>> chain(int first, int last) {
    std::vector<std::pair<int, int>> lines;
    for (int i = first; i < last; ++i) lines.emplace_back(i, i + 1);
    return lines;
}

// Keeps the order, and so fixes the element numbers that linemesh hands out: a pair joined after
// chain(1, 5) is the fifth and becomes element 7. Joining chain(1, 6) and chain(7, 12) over the
// list with twins leaves out the pair (6, 7), so the two halves meet at 6000 m without sharing a
// node.
std::vector<std::pair<int, int>> join(std::vector<std::pair<int, int>> a, const std::vector<std::pair<int, int>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Swaps the built-in mesh of the flowline base for a file. The row has to supply line.msh in its
// files; GmshMeshFileMissing leaves it out on purpose.
const std::pair<std::string, std::string> gmshmesh = {"kind = \"flowline\"\nx = [0.0, 12000.0]\ndivisions = 30",
                                                      "kind = \"gmsh\"\nfile = \"line.msh\""};

// Only builds the pair for a row's edits. The text itself changes later, in applyedits.
std::pair<std::string, std::string> replace(std::string from, std::string to) { return {std::move(from), std::move(to)}; }
// The added line break makes the whole line go, without leaving a blank one. The text must
// therefore be a full line up to its end: if something follows it on the same line, applyedits
// finds no match and throws, and if it is only the tail of a line, the front part stays behind.
std::pair<std::string, std::string> remove(std::string text) { return {std::move(text) + "\n", ""}; }

// The free-surface model with another solver first, the only one its
// equation activates: Skarvel's variable then has no node to live on.
const std::vector<std::pair<std::string, std::string>> freesurfaceinactive = {
    replace("[[solver]]\nname = \"free surface\"",
            "[[solver]]\nname = \"other\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Other\"\n"
            "\"Other\" = 1.0\n\n[[solver]]\nname = \"free surface\""),
    replace("\"Active Solvers\" = [\"free surface\"]", "\"Active Solvers\" = [\"other\"]"),
};

// Skarvel with "computed" convection by a prescribed flow of `dofs` components.
std::vector<std::pair<std::string, std::string>> freesurfaceflow(const std::string& flowname, int dofs,
                                                                 bool namekeyword) {
    // Builds the text of a solver that sets the flow field to zero. Convection by this flow would
    // leave the surface alone, so the number of components and the missing name are what the cases
    // test.
    std::string solver = "[[solver]]\nname = \"flow\"\nprocedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"" +
                         flowname + "\"\n\"Variable DOFs\" = " + std::to_string(dofs) + "\n";
    // A variable with one component takes its value from a keyword with the plain name. With more
    // components there is one keyword for each, numbered from 1: three give "Flow Solution 1" to
    // "Flow Solution 3".
    if (dofs == 1) solver += "\"" + flowname + "\" = 0.0\n";
    for (int c = 1; dofs > 1 && c <= dofs; ++c) solver += "\"" + flowname + " " + std::to_string(c) + "\" = 0.0\n";
    // The flow solver is put ahead of the free surface, both in the file and in the list of active
    // solvers, so that the field is there when Skarvel looks for it. The name keyword is written
    // with the fixed value "Flow Solution", so flowname must be the same text when namekeyword is
    // true.
    return {
        replace("\"Convection\" = \"none\"",
                std::string("\"Convection\" = \"computed\"") + (namekeyword ? "\n\"Flow Solution Name\" = \"Flow Solution\"" : "")),
        replace("\"Active Solvers\" = [\"free surface\"]", "\"Active Solvers\" = [\"flow\", \"free surface\"]"),
        replace("[[solver]]\nname = \"free surface\"", solver + "\n[[solver]]\nname = \"free surface\""),
    };
}

// Builds the whole table without looking at the bases. An edit whose text no longer occurs in its
// base is noticed only when that case runs. Rows with several edits need the extra ones to let the
// run reach the routine under test, for instance by switching off a solver that would stop earlier
// for the same reason.
std::vector<badinput_t> badinputs() {
    // The sound mesh of 11 nodes and 10 elements. GmshLineMesh uses it whole. GmshTruncatedMesh
    // cuts it six characters into the line of element 3, which leaves "3 1 2 ": three entries,
    // where two tags and two nodes need 3 + 2 + 2 = 7.
    const std::string line = linemesh(abscissae(false), chain(1, 11));
    // Each row gives name, base, edits, files, outcome and message, then the optional members.
    // Where a message holds a number, it follows from the edit, so the two must be changed
    // together. In PlanViewNodeCountOverflows, 65536 divisions along a side make 65537 nodes along
    // it, and 65537 x 65537 = 4295098369, which is above 2147483647.
    return {
        // Free surface (Skarvel): required keywords and fields.
        {"SkarvelWithoutLinearTolerance", "freesurface", {remove("\"Linear System Convergence Tolerance\" = 1.0e-9")}, {},
         outcome::fails, "Skarvel (FreeSurf): No >Linear System Convergence Tolerance< found"},
        {"SkarvelVariableWithoutValues", "freesurface", freesurfaceinactive, {}, outcome::fails,
         "Skarvel (FreeSurf): Variable values not associated"},
        {"SkarvelWithoutResidualVariable", "freesurface", {remove("\"Exported Variable 1\" = \"FreeSurf Residual\"")}, {},
         outcome::fails, "Skarvel (FreeSurf): >FreeSurf Residual< not associated"},
        {"SkarvelWithoutConvection", "freesurface", {remove("\"Convection\" = \"none\"")}, {}, outcome::fails,
         "Skarvel (FreeSurf): No string for keyword >Convection< found in Equation"},
        {"SkarvelComputedConvectionWithoutFlow", "freesurface", {replace("\"Convection\" = \"none\"", "\"Convection\" = \"computed\"\n\"Flow Solution Name\" = \"Velocity\"")}, {},
         outcome::fails, "Skarvel (FreeSurf): Convection flag set to >computed<, but no variable >Velocity"},
        {"SkarvelFlowOfOneComponent", "freesurface", freesurfaceflow("Flow Solution", 1, true), {}, outcome::fails,
         "Skarvel (FreeSurf): DIM=  2 NSDOFs=  1 does not combine. Aborting"},
        {"SkarvelWithoutFlowSolutionName", "freesurface", freesurfaceflow("Flow Solution", 3, false), {}, outcome::runs,
         "Keyword >Flow Solution Name< not found in section >Equation<"},
        // Material laws (Varnholt).
        {"PressureMeltingPointWithoutClausiusClapeyron", "column", {remove("\"Clausius Clapeyron\" = 9.8e-8")}, {},
         outcome::fails, "Varnholt (getPressureMeltingPoint): No value for Clausius Clapeyron parameter found"},
        {"HeatConductivityWithoutExponentFactor", "column", {remove("\"Conductivity Exponent Factor\" = -5.7e-3")}, {},
         outcome::fails,
         "Varnholt (getHeatConductivity)): No Conductivity Exponent Factor found in Material  1 for node  1.setting E=1"},
        {"HeatConductivityWithoutFactor", "column", {remove("\"Conductivity Factor\" = 9.828")}, {}, outcome::fails,
         "Varnholt (getHeatConductivity)): No Conductivity Factor found in Material  1 for node  1.setting E=1"},
        {"HeatCapacityWithoutMaterial", "laws",
         {replace("\"getViscosityFactor\"", "\"getHeatCapacity\""), remove("\"Material\" = \"ice\"")}, {},
         outcome::fails, "Varnholt (getHeatCapacity): No Material found"},
        {"HeatCapacityWithoutReferenceCapacity", "column", {remove("\"Reference Capacity\" = 2127.5")}, {},
         outcome::runs, ""},
        {"ViscosityFactorWithoutMaterial", "laws", {remove("\"Material\" = \"ice\"")}, {}, outcome::fails,
         "Varnholt (getViscosityFactor): No Material ID found"},
        {"ViscosityFactorWithoutTemperatureName", "laws", {remove("\"Temperature Name\" = \"Temperature\"")}, {},
         outcome::fails, "Varnholt (getViscosityFactor): No Temperature Name found"},
        {"ViscosityFactorWithoutActivationEnergies", "laws", {remove("\"Activation Energies\" = [60.0e3, 139.0e3]")}, {},
         outcome::fails, "Varnholt (getViscosityFactor): No Value for Activation Energy  found in Material  1 for node  1"},
        {"ViscosityFactorActivationEnergiesInARow", "laws",
         {replace("\"Activation Energies\" = [60.0e3, 139.0e3]", "\"Activation Energies\" = [[60.0e3, 139.0e3]]")}, {},
         outcome::fails, "Varnholt (getViscosityFactor): Incorrect array size for Activation Energy in Material  1 for node  1"},
        {"ViscosityFactorWithoutArrheniusFactors", "laws", {remove("\"Arrhenius Factors\" = [3.985e-13, 1.916e3]")}, {},
         outcome::fails, "Varnholt (getViscosityFactor): No Value for Arrhenius Factors  found in Material  1 for node  1"},
        {"ViscosityFactorArrheniusFactorsInARow", "laws",
         {replace("\"Arrhenius Factors\" = [3.985e-13, 1.916e3]", "\"Arrhenius Factors\" = [[3.985e-13, 1.916e3]]")}, {},
         outcome::fails, "Varnholt (getViscosityFactor): Incorrect array size for Arrhenius Factors in Material  1 for node  1"},
        {"ViscosityFactorWithoutUpperLimit", "laws", {remove("\"Temperature Upper Limit\" = 273.15")}, {}, outcome::runs,
         "Varnholt (getViscosityFactor): No entry for Temperature Upper Limit found in material no.   1"},
        {"ViscosityFactorWithoutGasConstant", "laws", {remove("\"Gas Constant\" = 8.314")}, {}, outcome::runs, ""},
        {"ViscosityFactorWithoutOptionalLaws", "laws",
         {remove("\"Enhancement Factor\" = 1.0"), remove("\"Limit Temperature\" = -10.0"),
          remove("\"Viscosity Exponent\" = 0.3333333333333333")}, {}, outcome::runs, ""},
        {"FluidityWithoutTemperatureName", "flowline", {remove("\"Temperature Name\" = \"Temperature\"")}, {},
         outcome::fails, "Varnholt (getFluidity): No Temperature Name found"},
        {"FluidityWithoutArrheniusFactors", "flowline", {remove("\"Arrhenius Factors\" = [1.2575e-5, 6.0463e10]")}, {},
         outcome::fails, "Varnholt (getFluidity): No Value for Arrhenius Factors  found in Material  1 for node  1"},
        // Bed (Varnholt): heat flux solvers, melting and slip.
        {"NetHeatFluxWithoutTemperatureName", "basal", {remove("\"Temperature Name\" = \"Temperature\"")}, {},
         outcome::fails, "Varnholt (getNetBoundaryHeatflux)): No Temperature Name found in Material section"},
        {"NetHeatFluxWithoutTemperatureField", "basal",
         {replace("\"Temperature Name\" = \"Temperature\"", "\"Temperature Name\" = \"Temp\"")}, {}, outcome::fails,
         "Varnholt (getNetBoundaryHeatflux)): Could not find temperature field variable Temp"},
        {"NetHeatFluxWithoutConductivity", "basal", {remove("\"Temperature Heat Conductivity\" = 2.1")}, {},
         outcome::fails,
         "Varnholt (getNetBoundaryHeatflux)): Keyword >Temperature Heat Conductivity< not found for element     1 material     1"},
        {"NormalHeatFluxWithoutInternalHeatFlux", "basal",
         {replace("\"getNetBoundaryHeatFlux\"", "\"getNormalHeatFlux\"")}, {}, outcome::fails,
         "Varnholt (getNormalHeatFlux)): No >>Temperature Internal Heat Flux<< associated"},
        {"BasalMeltingWithoutLatentHeat", "basal", {remove("\"Latent Heat\" = 334000.0")}, {}, outcome::fails,
         "Varnholt (getBasalMeltingVelocity)): No value for >Latent Heat< found"},
        {"BasalMeltingWithoutDensity", "basal", {remove("\"Density\" = 910.0")}, {}, outcome::fails,
         "Varnholt (getBasalMeltingVelocity)): No value for >Density< found"},
        {"BasalMeltingWithoutResidualField", "basal",
         {replace("\"Variable\" = \"Temperature Residual\"\n\"Temperature Residual\" =",
                  "\"Variable\" = \"Temperature Rest\"\n\"Temperature Rest\" ="),
          replace("\"Temperature Residual\", \"Temperature Net Heat Flux\"", "\"Temperature Net Heat Flux\"")},
         {}, outcome::fails, "Varnholt (getBasalMeltingVelocity)): Variable >Temperature Residual< not found"},
        {"BasalMeltingWithoutHeatFlux", "basal", {remove("\"Temperature Heat Flux\" = 0.1")}, {}, outcome::runs,
         "Varnholt (getBasalMeltingVelocity)): Keyword >Temperature Heat Flux< not found"},
        {"BasalSlipWithoutTemperateCoefficient", "basal", {remove("\"Temperate Slip Coefficient\" = 5.63e8")}, {},
         outcome::runs, "molbrek (basalSlip): Keyword >Temperate Slip Coefficient< not found"},
        {"BasalSlipWithoutMaxCoefficient", "basal", {remove("\"Max Slip Coefficient\" = 1.0e16")}, {}, outcome::runs,
         "molbrek (basalSlip): Keyword >Max Slip Coefficient< not found"},
        // Only the slip coefficient reads the material: the heat flux and melting solvers never run.
        {"BasalSlipWithoutTemperatureName", "basal",
         {remove("\"Temperature Name\" = \"Temperature\""),
          replace("procedure = [\"Varnholt\", \"getNetBoundaryHeatFlux\"]",
                  "procedure = [\"Varnholt\", \"getNetBoundaryHeatFlux\"]\n\"Exec Solver\" = \"Never\""),
          replace("name = \"melting\"\nprocedure = [\"quarn\", \"EvaluateKeyword\"]",
                  "name = \"melting\"\nprocedure = [\"quarn\", \"EvaluateKeyword\"]\n\"Exec Solver\" = \"Never\"")},
         {}, outcome::fails, "molbrek (basalSlip): No Temperature Name found for parent material no.          1"},
        {"BasalSlipWithoutHomologousField", "basal",
         {replace("\"Variable\" = \"Temperature Homologous\"\n\"Temperature Homologous\" =",
                  "\"Variable\" = \"Homologous Temperature\"\n\"Homologous Temperature\" ="),
          replace("Temperature_Homologous >", "Homologous_Temperature >"),
          replace("\"Temperature Homologous\", \"Temperature Residual\"",
                  "\"Homologous Temperature\", \"Temperature Residual\"")},
         {}, outcome::fails, "molbrek (basalSlip): Variable >Temperature Homologous< not found"},
        // No heat of fusion per volume: the melting velocity has no value, and
        // the results never see the infinity or NaN a division would give.
        {"BasalMeltingLatentHeatZero", "basal", {replace("\"Latent Heat\" = 334000.0", "\"Latent Heat\" = 0.0")}, {},
         outcome::fails,
         "Varnholt (getBasalMeltingVelocity)): Density times Latent Heat is zero for parent material no.          1 "
         "(body no.          1)"},
        {"BasalMeltingDensityZero", "basal", {replace("\"Density\" = 910.0", "\"Density\" = 0.0")}, {},
         outcome::fails,
         "Varnholt (getBasalMeltingVelocity)): Density times Latent Heat is zero for parent material no.          1 "
         "(body no.          1)"},
        // The temperature field the material names does not exist; the net heat
        // flux, which would need it first, is prescribed instead.
        {"BasalMeltingWithoutTemperatureField", "basal",
         {replace("\"Temperature Name\" = \"Temperature\"", "\"Temperature Name\" = \"Temp\""),
          replace("procedure = [\"Varnholt\", \"getNetBoundaryHeatFlux\"]\n"
                  "\"Variable\" = \"Temperature Net Heat Flux\"",
                  "procedure = [\"quarn\", \"SetVariable\"]\n\"Variable\" = \"Temperature Net Heat Flux\"\n"
                  "\"Temperature Net Heat Flux\" = 0.0")},
         {}, outcome::fails, "Varnholt (getBasalMeltingVelocity)): Variable >Temp< not found"},
        // Surface diagnostics (Varnholt).
        {"MassBalanceWithoutGradient1", "surface",
         {remove("\"Exported Variable 1\" = \"FreeSurfGrad1\""), remove("\"Exported Variable 2\" = \"FreeSurfGrad2\"")},
         {}, outcome::fails, "Varnholt (computeMassBalance)):  Variable >FreeSurfGrad1< not found"},
        {"MassBalanceWithoutGradient2", "surface", {remove("\"Exported Variable 2\" = \"FreeSurfGrad2\"")}, {},
         outcome::fails, "Varnholt (computeMassBalance)):  Variable >FreeSurfGrad2< not found"},
        {"MassBalanceWithoutConvection", "surface",
         {replace("\"Active Solvers\" = [\"depth\", \"flow\", \"sia\"]\n\"Convection\" = \"computed\"\n",
                  "\"Active Solvers\" = [\"depth\", \"flow\", \"sia\"]\n")},
         {}, outcome::fails, "Varnholt (computeMassBalance)): No keyword >Convection< found in section Equation      1"},
        {"MassBalanceWithoutFlowSolution", "surface",
         {replace("\"Flow Solution Name\" = \"Flow Solution\"", "\"Flow Solution Name\" = \"Velocity\"")}, {},
         outcome::fails, "Varnholt (computeMassBalance)): No >Flow Solution< associated"},
        {"MassBalanceNowhere", "surface", {remove("\"Mass Balance\" = true")}, {}, outcome::runs,
         "Varnholt (computeMassBalance)): No points selected for mass abalance computation"},
        {"SiaStressWithoutDepth", "surface", {replace("\"Variable\" = \"Depth\"", "\"Variable\" = \"Thickness\"")}, {},
         outcome::fails, "molbrek (getSIAstress)): Could not find Depth field variable"},
        {"SiaStressWithoutGradient1", "surface",
         {remove("\"Exported Variable 1\" = \"FreeSurfGrad1\""), remove("\"Exported Variable 2\" = \"FreeSurfGrad2\""),
          replace("procedure = [\"Varnholt\", \"computeMassBalance\"]",
                  "procedure = [\"quarn\", \"SetVariable\"]\n\"Mass Balance\" = 0.0")},
         {}, outcome::fails, "molbrek (getSIAstress)): Could not find Surface Gradient 1 field variable"},
        // The section as a box: in three dimensions the stress needs the slope along y too.
        {"SiaStressInThreeDimensionsWithoutGradient2", "surface",
         {replace("\"Coordinate System\" = \"Cartesian 2D\"", "\"Coordinate System\" = \"Cartesian 3D\""),
          replace("kind = \"rectangle\"\nx = [0.0, 10000.0]\ndivisions = [10, 4]",
                  "kind = \"box\"\nx = [0.0, 10000.0]\ny = [0.0, 2000.0]\ndivisions = [10, 2, 4]"),
          remove("\"Exported Variable 2\" = \"FreeSurfGrad2\""),
          replace("procedure = [\"Varnholt\", \"computeMassBalance\"]",
                  "procedure = [\"quarn\", \"SetVariable\"]\n\"Mass Balance\" = 0.0")},
         {}, outcome::fails, "molbrek (getSIAstress)): Could not find Surface Gradient 2 field variable"},
        // The bulk body without a material: the first surface element (the
        // 21st boundary element, after 10 bed and 4 right-side ones) has the
        // top-left cell of the 10 x 4 section, element 3 x 10 + 1, as parent.
        {"MassBalanceParentWithoutMaterial", "surface",
         {replace("\"Equation\" = \"ice\"\n\"Material\" = \"ice\"\n", "\"Equation\" = \"ice\"\n")}, {},
         outcome::fails, "Varnholt (computeMassBalance)): No material for Parent Element no.         31 found"},
        // The shallow-ice shear stress as a user function of a keyword, in a model without a depth field.
        {"StressSiaWithoutDepth", "laws", {replace("\"getViscosityFactor\"", "\"stressSIA\"")}, {}, outcome::fails,
         "Varnholt (stressSIA): Could not find Depth field variable"},
        {"InvStressSiaWithoutDepth", "laws", {replace("\"getViscosityFactor\"", "\"invStressSIA\"")}, {},
         outcome::fails, "Varnholt (invStressSIA): Could not find Depth field variable"},
        // Keywords of the wrong type.
        {"IntegerKeywordGivenAReal", "freesurface",
         {replace("\"Nonlinear System Max Iterations\" = 10", "\"Nonlinear System Max Iterations\" = 2.5")}, {},
         outcome::fails, "keyword \"Nonlinear System Max Iterations\" in [[solver]] 1 \"free surface\": expected an integer"},
        {"LogicalKeywordGivenAString", "freesurface",
         {replace("\"Nonlinear System Max Iterations\" = 10", "\"Apply Dirichlet\" = \"yes\"")}, {}, outcome::fails,
         "keyword \"Apply Dirichlet\" in [[solver]] 1 \"free surface\": expected a logical"},
        {"StringKeywordGivenAnInteger", "laws",
         {replace("\"Temperature Name\" = \"Temperature\"", "\"Temperature Name\" = 273")}, {}, outcome::fails,
         "keyword \"Temperature Name\" in [[material]] 1 \"ice\": expected a string"},
        {"RealKeywordGivenAString", "laws",
         {replace("\"Activation Energies\" = [60.0e3, 139.0e3]", "\"Activation Energies\" = \"hot\"")}, {},
         outcome::fails, "keyword \"Activation Energies\" in [[material]] 1 \"ice\": expected a number"},
        // NaN and infinite values in keywords and fields.
        {"TimestepSizeNaN", "freesurface", {replace("\"Timestep Sizes\" = [1.0]", "\"Timestep Sizes\" = [nan]")}, {},
         outcome::fails, "every time step size must be positive"},
        {"TimestepSizeInfinite", "freesurface", {replace("\"Timestep Sizes\" = [1.0]", "\"Timestep Sizes\" = [inf]")}, {},
         outcome::fails, "every time step size must be positive"},
        {"TableAbscissaNaN", "freesurface",
         {replace("\"Min FreeSurf\" = 0.0", "\"Min FreeSurf\" = { table = [[nan, 0.0]], variable = \"Coordinate 1\" }")},
         {}, outcome::fails, "Keyword \"Min FreeSurf\": table abscissae must be finite numbers (entry 1)"},
        {"AccumulationNaN", "freesurface", {replace("\"FreeSurfAccumulation\" = 0.5", "\"FreeSurfAccumulation\" = nan")},
         {}, outcome::fails, "free surface: BiCGStab with Jacobi breaks down"},
        // The initial state is written as given before the first step fails.
        {"InitialSurfaceNaN", "freesurface", {replace("\"FreeSurf\" = 100.0", "\"FreeSurf\" = nan")}, {},
         outcome::fails, "free surface: BiCGStab with Jacobi breaks down",
         {{"surface_0000.csv", "FreeSurf", notanumber, 0.0}}},
        {"RelaxationFactorNaN", "freesurface",
         {replace("\"Nonlinear System Max Iterations\" = 10", "\"Nonlinear System Max Iterations\" = 10\n\"Relaxation Factor\" = nan")},
         {}, outcome::fails, "Skarvel (FreeSurf): Surface value           NaN at node 1 is outside every physically possible elevation"},
        {"NonlinearToleranceNaN", "freesurface",
         {replace("\"Nonlinear System Convergence Tolerance\" = 1.0e-9", "\"Nonlinear System Convergence Tolerance\" = nan")},
         {}, outcome::runs, "", {surfaceafterfiveyears}},
        {"MaximumDisplacementInfinite", "freesurface",
         {replace("\"Nonlinear System Max Iterations\" = 10", "\"Nonlinear System Max Iterations\" = 10\n\"Maximum Displacement\" = inf")},
         {}, outcome::runs, "", {surfaceafterfiveyears}},
        {"UpperLimitMinusInfinity", "flowline",
         {replace("\"Min FreeSurf\" = {", "\"Max FreeSurf\" = -inf\n\"Min FreeSurf\" = {")}, {}, outcome::fails,
         "free surface: Linear system solution is not finite"},
        {"GravityInfinite", "flowline", {replace("\"Gravity\" = 9.81", "\"Gravity\" = inf")}, {}, outcome::fails,
         "free surface: Singular linear system"},
        {"DensityNaN", "flowline", {replace("\"Density\" = 910.0", "\"Density\" = nan")}, {}, outcome::fails,
         "free surface: Singular linear system"},
        {"TemperatureFieldNaN", "laws", {replace("\"Temperature\" = 253.15", "\"Temperature\" = nan")}, {},
         outcome::carries, "",
         {{"laws_0001.csv", "Temperature", notanumber, 0.0}, {"laws_0001.csv", "Viscosity Factor", notanumber, 0.0}}},
        // Ice above its pressure melting point counts as being at it.
        {"TemperatureFieldInfinite", "laws", {replace("\"Temperature\" = 253.15", "\"Temperature\" = inf")}, {},
         outcome::carries, "",
         {{"laws_0001.csv", "Temperature", infinity, 0.0},
          {"laws_0001.csv", "Viscosity Factor", viscosityfactoratmeltingpoint, 1e-6 * viscosityfactoratmeltingpoint}}},
        // Empty and degenerate meshes.
        {"FlowlineOfZeroLength", "flowline", {replace("x = [0.0, 12000.0]", "x = [0.0, 0.0]")}, {}, outcome::fails,
         "[mesh]: `x`: the end must lie above the start"},
        {"FlowlineInverted", "flowline", {replace("x = [0.0, 12000.0]", "x = [12000.0, 0.0]")}, {}, outcome::fails,
         "[mesh]: `x`: the end must lie above the start"},
        {"FlowlineWithoutElements", "flowline", {replace("divisions = 30", "divisions = 0")}, {}, outcome::fails,
         "[mesh]: `divisions` must hold positive integers"},
        {"SectionSurfaceBelowBed", "surface",
         {replace("bed = \"0\"\nsurface = \"1000 - 0.05*x\"", "bed = \"1000 - 0.05*x\"\nsurface = \"0\"")}, {},
         outcome::fails, "[mesh]: the surface must lie above the bed everywhere"},
        {"SectionOfZeroThicknessAtItsEnd", "surface",
         {replace("surface = \"1000 - 0.05*x\"", "surface = \"1000 - 0.1*x\"")}, {}, outcome::fails,
         "[mesh]: the surface must lie above the bed everywhere (not at x = 10000.000000)"},
        {"GmshLineMesh", "flowline", {gmshmesh}, {{"line.msh", line}}, outcome::runs, ""},
        {"GmshZeroLengthElement", "flowline", {gmshmesh}, {{"line.msh", linemesh(abscissae(true), chain(1, 12))}},
         outcome::runs, "Degenerate element 6: zero metric, the element contributes nothing"},
        {"GmshDuplicateNodes", "flowline", {gmshmesh},
         {{"line.msh", linemesh(abscissae(true), join(chain(1, 6), chain(7, 12)))}}, outcome::runs, ""},
        {"GmshInvertedElement", "flowline", {gmshmesh},
         {{"line.msh", linemesh(abscissae(false), join(join(chain(1, 5), {{6, 5}}), chain(6, 11)))}}, outcome::runs, ""},
        {"GmshElementWithRepeatedNode", "flowline", {gmshmesh},
         {{"line.msh", linemesh(abscissae(false), join(join(chain(1, 5), {{5, 5}}), chain(6, 11)))}}, outcome::fails,
         "line.msh:32: element 7 lists node 5 twice"},
        {"GmshEmptyMesh", "flowline", {gmshmesh},
         {{"line.msh", "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n0\n$EndNodes\n$Elements\n0\n$EndElements\n"}},
         outcome::fails, "line.msh:7: the $Elements section holds no elements"},
        {"GmshTruncatedMesh", "flowline", {gmshmesh}, {{"line.msh", line.substr(0, line.find("3 1 2 1 1") + 6)}},
         outcome::fails, "line.msh:28: element 3 with 2 tags and 2 nodes needs 7 entries, the line has 3"},
        {"GmshNodeCoordinateNaN", "flowline", {gmshmesh},
         {{"line.msh", [] {
               // Starts from the sound positions, so the one changed coordinate is the only thing
               // wrong with the file.
               std::vector<double> x = abscissae(false);
               x[5] = std::numeric_limits<double>::quiet_NaN();
               return linemesh(x, chain(1, 11));
           }()}},
         outcome::fails, "line.msh:17: expected a finite number as x of node 6 of 11, found 'nan'"},
        {"GmshMeshFileMissing", "flowline", {gmshmesh}, {}, outcome::fails, "line.msh: cannot open the mesh file"},
        // Sizes beyond the host's index type or the machine's memory are
        // refused before anything is allocated, at the keyword that asks.
        {"PlanViewNodeCountOverflows", "column",
         {replace("kind = \"rectangle\"\nx = [0.0, 100.0]\ny = [0.0, 1000.0]\ndivisions = [1, 20]",
                  "kind = \"rectangle\"\nx = [0.0, 100.0]\ny = [0.0, 1000.0]\ndivisions = [65536, 65536]")},
         {}, outcome::fails,
         "model.toml:13: [mesh]: `divisions`: Nodes of the structured mesh: 4295098369 exceeds the host's index "
         "range (2147483647)"},
        // 1626^3 = 4298942376 nodes.
        {"BoxNodeCountOverflows", "surface",
         {replace("\"Coordinate System\" = \"Cartesian 2D\"", "\"Coordinate System\" = \"Cartesian 3D\""),
          replace("kind = \"rectangle\"\nx = [0.0, 10000.0]\ndivisions = [10, 4]",
                  "kind = \"box\"\nx = [0.0, 10000.0]\ny = [0.0, 2000.0]\ndivisions = [1625, 1625, 1625]")},
         {}, outcome::fails, "[mesh]: `divisions`: Nodes of the structured mesh: 4298942376 exceeds"},
        // 40001^2 nodes fit the index type, but not a computer's memory.
        {"MeshBeyondMemory", "column",
         {replace("divisions = [1, 20]", "divisions = [40000, 40000]")}, {}, outcome::fails,
         "[mesh]: `divisions`: The structured mesh would need about "},
        // 31 nodes x 70409678 components = 2182700018 unknowns.
        {"VariableDofsOverflow", "flowline", {replace("\"Variable DOFs\" = 3", "\"Variable DOFs\" = 70409678")}, {},
         outcome::fails,
         "keyword \"Variable DOFs\" in solver \"velocity\": Variable Flow Solution of 31 nodes and 70409678 "
         "components: 2182700018 exceeds the host's index range (2147483647)"},
        // Three intervals of 10^9 steps: more steps than a run counts.
        {"StepTotalOverflows", "freesurface",
         {replace("\"Timestep Sizes\" = [1.0]\n\"Timestep Intervals\" = [5]\n\"Output Intervals\" = [5]",
                  "\"Timestep Sizes\" = [1.0, 1.0, 1.0]\n\"Timestep Intervals\" = [1000000000, 1000000000, "
                  "1000000000]\n\"Output Intervals\" = [0]")},
         {}, outcome::fails,
         "keyword \"Timestep Intervals\" in [simulation]: 3000000000 time steps in all, more than the 2147483647"},
        // Entry points of the shipped plug-ins bound as the other kind.
        {"SkarvelAsRateFactor", "flowline",
         {replace("\"Rate Factor\" = { procedure = [\"Varnholt\", \"getFluidity\"]",
                  "\"Rate Factor\" = { procedure = [\"Skarvel\", \"Skarvel\"]")},
         {}, outcome::fails,
         "keyword \"Rate Factor\" in [[material]] 1 \"ice\": Entry point \"Skarvel\" of library \"Skarvel\" is a "
         "solver, not a keyword function"},
        {"SiaStressSolverAsViscosityFactor", "laws", {replace("\"getViscosityFactor\"", "\"getSIAStress\"")}, {},
         outcome::fails, "Entry point \"getSIAStress\" of library \"Varnholt\" is a solver, not a keyword function"},
        {"FluidityAsSolver", "basal",
         {replace("procedure = [\"Varnholt\", \"getNetBoundaryHeatFlux\"]", "procedure = [\"Varnholt\", \"getFluidity\"]")},
         {}, outcome::fails,
         "[[solver]] 6 \"heat flux\": Entry point \"getFluidity\" of library \"Varnholt\" is a keyword function, "
         "not a solver"},
        // Names that become file names.
        {"BudgetNameEscapesTheFolder", "freesurface",
         {replace("\"Min FreeSurf\"", "\"Min ../escaped/FS\""),
          replace("\"FreeSurfAccumulation\"", "\"../escaped/FSAccumulation\""),
          replace("\"FreeSurf\" = 100.0", "\"../escaped/FS\" = 100.0"),
          replace("\"Variable\" = \"FreeSurf\"", "\"Variable\" = \"../escaped/FS\""),
          replace("\"FreeSurf Residual\"", "\"../escaped/FS Residual\""),
          replace("variables = [\"FreeSurf\"]", "variables = [\"../escaped/FS\"]")},
         {}, outcome::fails,
         "solver \"free surface\": its variable \"../escaped/FS\" names its mass budget file, and a file name may "
         "hold no '/'"},
        {"CsvNameHidden", "freesurface", {replace("[[output.csv]]\nname = \"surface\"", "[[output.csv]]\nname = \"..\"")}, {}, outcome::fails,
         "[[output.csv]] 1: `name` must be a plain file name"},
        {"CsvNameWithBackslash", "freesurface",
         {replace("[[output.csv]]\nname = \"surface\"", "[[output.csv]]\nname = \"a\\\\b\"")}, {},
         outcome::fails, "[[output.csv]] 1: `name` must be a plain file name"},
        {"OutputNameWithControlCharacter", "laws", {replace("[output]\n", "[output]\nname = \"laws\\n\"\n")}, {},
         outcome::fails, "[output]: `name` must be a plain file name"},
        {"RestartFormatUnknown", "freesurface", {replace("[output]\n", "[output]\nrestart_format = \"hdf5\"\n")}, {},
         outcome::fails, "[output]: `restart_format` must be \"binary\" or \"text\""},
        // A misspelt keyword is read by nothing: a warning naming the nearest
        // known one, an error with --strict (before the run).
        {"MisspeltKeyword", "freesurface",
         {replace("\"Nonlinear System Max Iterations\"", "\"Nonlinear Sytem Max Iterations\"")}, {}, outcome::runs,
         "quarn: warning: model.toml:43: [[solver]] 1 \"free surface\": keyword \"Nonlinear Sytem Max Iterations\" "
         "is read by nothing (did you mean \"Nonlinear System Max Iterations\"?)"},
        {"MisspeltKeywordStrict", "freesurface",
         {replace("\"Nonlinear System Max Iterations\"", "\"Nonlinear Sytem Max Iterations\"")}, {}, outcome::fails,
         "1 keyword of the description is read by nothing (--strict)", {}, {"--strict"}},
        // A solver breaking down on a non-finite input is told which keyword gave it.
        {"GravityInfiniteNamed", "flowline", {replace("\"Gravity\" = 9.81", "\"Gravity\" = inf")}, {}, outcome::fails,
         "the description gives non-finite values to keywords that were read: \"Gravity\" = inf (model.toml:10)"},
        // An over-long expression is quoted by its start only.
        {"ExpressionOverLong", "laws",
         {replace("\"Temperature\" = 253.15", "\"Temperature\" = { expression = \"" + [] {
                      // Builds "1+" 40000 times and one more "+", which is 80001 characters, the
                      // length the message must state. The last plus signs have nothing to add, so
                      // the text can't be read as an expression. Since it is ten times longer than
                      // the 8000 bytes allowed on standard error, quoting it whole would fail the
                      // test as well.
                      std::string e;
                      for (int i = 0; i < 40000; ++i) e += "1+";
                      return e + "+";
                  }() + "\" }")},
         {}, outcome::fails, "... (80001 characters)\": Keyword \"Temperature\": cannot read the expression it"},
        // Errors before the run name their reason once, on stderr only.
        {"RestartWithoutFile", "freesurface", {}, {}, outcome::fails,
         "out: no restart file (a transient run writes one", {}, {"--restart", "out"}},
        {"LogIsAFolder", "freesurface", {}, {{"out/quarn.log/keep", "earlier"}}, outcome::fails,
         "Cannot write out/quarn.log: Is a directory", {}, {}, {"out/quarn.log/keep"}},
        // A fresh run removes exactly the names of its own series, no others.
        {"RerunKeepsOtherFiles", "freesurface", {},
         {{"out/model_2023.csv", "time\n"}, {"out/surface_2023.vtu.txt", "notes"}, {"out/surface_01.csv", "time\n"},
          {"out/model.pvd.bak", "old"}, {"out/surface_0003.csv", "time,node\n"}},
         outcome::runs, "", {}, {}, {"out/model_2023.csv", "out/surface_2023.vtu.txt", "out/surface_01.csv", "out/model.pvd.bak"}},
    };
}

// gtest shows a case by its name.
void PrintTo(const badinput_t& c, std::ostream* os) { *os << c.name; }

// Turns a case into the text of its model.toml. It works on a copy, so the base stays as it is for
// the other cases.
std::string applyedits(const badinput_t& c) {
    std::string text = hardening::basemodels().at(c.base);
    for (const auto& [from, to] : c.edits) {
        // Each search starts at the top of the text again, so an edit can also hit what an earlier
        // one put in.
        const auto at = text.find(from);
        // Without this stop, a reworded base would leave the description unedited. A case that
        // expects a clean run and no message would then pass without having tested anything. gtest
        // reports the exception as a failure of the case.
        if (at == std::string::npos) throw std::runtime_error(c.name + ": the base has no \"" + from + "\"");
        // Only the place just found is replaced; further copies of the text stay.
        text.replace(at, from.size(), to);
    }
    return text;
}

// Every row of the column holds the value.
void checkcolumn(const std::filesystem::path& outputdir, const columnvalue_t& v) {
    // An ASSERT leaves this function only, so after a missing file or column the caller still goes
    // on to the case's next column.
    std::ifstream csv(outputdir / v.file);
    ASSERT_TRUE(csv) << v.file << ": no such result file";
    std::string line;
    ASSERT_TRUE(std::getline(csv, line)) << v.file << ": empty";
    std::vector<std::string> header;
    std::istringstream h(line);
    // A plain split at commas, the same as for the rows below, so that header and values line up
    // by position. Quoted fields are not understood.
    for (std::string field; std::getline(h, field, ',');) header.push_back(field);
    const auto at = std::find(header.begin(), header.end(), v.column);
    ASSERT_NE(at, header.end()) << v.file << " has no column \"" << v.column << "\": " << line;
    // Position of the column, valid for every row because it is counted in the same split.
    const std::size_t column = static_cast<std::size_t>(at - header.begin());
    // Counted because the loop below also ends quietly when there is nothing after the header.
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        std::vector<std::string> fields;
        std::istringstream s(line);
        for (std::string field; std::getline(s, field, ',');) fields.push_back(field);
        // Guards the access below against a short row. The split yields no field after a trailing
        // comma, so a row with an empty last column is caught here too.
        ASSERT_LT(column, fields.size()) << v.file << ": " << line;
        char* stop = nullptr;
        // strtod reads nan and inf as numbers, which the cases that carry such values need.
        const double value = std::strtod(fields[column].c_str(), &stop);
        // The whole field has to be a number. An empty field leaves stop at its start, and
        // something like "102.5x" leaves it before the end; both fail.
        ASSERT_TRUE(stop != fields[column].c_str() && *stop == '\0')
            << v.file << ": " << v.column << " \"" << fields[column] << "\" is no number";
        // NaN is asked for first, as no comparison with it holds. Infinity needs an exact
        // comparison, because the difference of two equal infinities is NaN and can't be held
        // against a tolerance. Only finite values reach the last branch.
        if (std::isnan(v.value)) EXPECT_TRUE(std::isnan(value)) << v.file << ": " << v.column << ": " << line;
        else if (std::isinf(v.value)) EXPECT_EQ(value, v.value) << v.file << ": " << v.column << ": " << line;
        else EXPECT_NEAR(value, v.value, v.tolerance) << v.file << ": " << v.column << ": " << line;
    }
    EXPECT_GT(rows, 0) << v.file << " has no rows";
}

// Holds no state of its own. Each case works in its own scratch folder and in a child process, so
// a crash there ends the case and not the test program.
class BadInput : public ::testing::TestWithParam<badinput_t> {};

// Writes the edited description and further files, runs the command, and then checks from the
// outside in: how the process ended, what it printed, and what it left in the output folder.
TEST_P(BadInput, EndsCleanly) {
    const badinput_t& c = GetParam();
    const auto folder = hardening::scratchfolder(c.name);
    // A copy, because the parameter is const and its files are needed unchanged for the comparison
    // with kept further down.
    auto files = c.files;
    // Throws if an edit does not fit, before anything is written or run.
    files["model.toml"] = applyedits(c);
    hardening::writefiles(folder, files);
    // Both names are relative to the scratch folder, so messages quote them short, as in
    // "model.toml:13" or "out/quarn.log", and the table can expect them word for word.
    std::vector<std::string> args = {"run", "model.toml", "--output", "out"};
    args.insert(args.end(), c.extraargs.begin(), c.extraargs.end());
    const auto r = hardening::runquarn(folder, args);

    // These two checks come first and stop the test: without a regular end, the exit status means
    // nothing and the files may be half written.
    ASSERT_FALSE(r.timedout) << "the run did not end";
    ASSERT_EQ(r.signal, 0) << "ended by signal " << r.signal << "\n" << r.err;
    // Looks at the text because the undefined behaviour sanitizer, with its "runtime error:"
    // lines, goes on by default and leaves the exit status alone. In a build without sanitizers
    // these checks pass trivially.
    for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    if (c.expected == outcome::fails) {
        EXPECT_EQ(r.status, 1) << r.err;
        // Status 1 alone could have another cause; this prefix shows that the command itself
        // reported the failure.
        EXPECT_NE(r.err.find("quarn: error: "), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
    }
    // An empty text would be found in any output, so the check on standard output would fail for
    // every case without a message.
    if (!c.message.empty()) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr:\n" << r.err.substr(0, 4000);
        // Said once: not on standard output as well.
        EXPECT_EQ(r.out.find(c.message), std::string::npos) << "stdout:\n" << r.out.substr(0, 4000);
    }
    // A message quotes an input by its start only: never kilobytes of it.
    EXPECT_LT(r.err.size(), 8000u) << r.err.substr(0, 4000);
    // Files planted before the run that a fresh run must leave alone. In RerunKeepsOtherFiles,
    // surface_0003.csv is planted but not listed here, as it carries a name of the run's own
    // series.
    for (const std::string& name : c.kept) {
        // Read as raw bytes, so that a changed line ending counts as a change too.
        std::ifstream in(folder / name, std::ios::binary);
        std::ostringstream contents;
        contents << in.rdbuf();
        // A file that can't be opened sets the fail state but not the end-of-file state, so
        // neither call is true. Reading through rdbuf leaves the state of an opened stream as it
        // was.
        EXPECT_TRUE(in.good() || in.eof()) << name << " was removed";
        EXPECT_EQ(contents.str(), c.files.at(name)) << name;
    }
    // True when the case itself names a NaN or infinity for some file, as InitialSurfaceNaN does
    // for surface_0000.csv.
    const bool expectsnonfinite = std::any_of(c.results.begin(), c.results.end(),
                                              [](const columnvalue_t& v) { return !std::isfinite(v.value); });
    // A run that succeeds normally must write finite numbers throughout. A failed run must too,
    // unless its case names a non-finite value; a carried value lifts the demand for all files of
    // the run.
    const bool finite = c.expected == outcome::runs || (c.expected == outcome::fails && !expectsnonfinite);
    // Every fault found becomes a failure of its own, so one run shows all of them.
    const auto faults = hardening::outputfaults(folder / "out", finite);
    for (const std::string& f : faults) ADD_FAILURE() << f;
    // Comes last and applies to failed runs as well, where only the files of the initial state can
    // be expected.
    for (const columnvalue_t& v : c.results) checkcolumn(folder / "out", v);
}

// The case name ends the test name, as in Quarn/BadInput.EndsCleanly/GmshLineMesh, so a single
// case can be picked with a gtest filter.
INSTANTIATE_TEST_SUITE_P(Quarn, BadInput, ::testing::ValuesIn(badinputs()),
                         [](const ::testing::TestParamInfo<badinput_t>& info) { return info.param.name; });

// The free-surface base runs to the surface that its uniform accumulation
// gives: 100 + 0.5 a^-1 x 5 a = 102.5 at every node, no convection, no limit.
TEST(BadInputBase, FreeSurfaceBaseRunsToItsResult) {
    // The free-surface cases change one thing in this base and blame the outcome on that change.
    // This holds only while the unchanged description runs to its end, which is tested here.
    const auto folder = hardening::scratchfolder("FreeSurfaceBase");
    hardening::writefiles(folder, {{"model.toml", hardening::basemodels().at("freesurface")}});
    const auto r = hardening::runquarn(folder, {"run", "model.toml", "--output", "out"});
    // Stops here on failure, since the result file of the last step would not be there to read.
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream csv(folder / "out" / "surface_0005.csv");
    std::string line;
    // Skips the header. If the file is missing, this and the loop read nothing, rows stays 0 and
    // the count at the end fails.
    std::getline(csv, line);
    int rows = 0;
    while (std::getline(csv, line)) {
        ++rows;
        // Takes the text after the last comma, so the surface has to be the last column of this
        // file. Unlike checkcolumn it does not look at the header.
        EXPECT_NEAR(std::stod(line.substr(line.rfind(',') + 1)), 102.5, 1e-9) << line;
    }
    // One row for each of the 11 nodes; a file cut off after some rows would pass the loop but not
    // this count.
    EXPECT_EQ(rows, 11);
}

}  // namespace

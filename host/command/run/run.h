// A model ready to run: the host model built from a model description, and
// what the quarn command itself needs to drive it (time stepping, the order
// and timing of the solvers, the output).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keywordkinds.h"
#include "records.h"

namespace quarn::command {

// When a solver section runs. Within a time step (or the single pass of a
// steady run) the solvers that run "always" form the coupled iteration;
// "before timestep" and "after timestep" solvers run once around it.
enum class execwhen { always, beforetimestep, aftertimestep, beforesimulation, aftersimulation, never };

struct solverplan_t {
    solver_t* solver = nullptr;
    std::string name;    // the section's name, for messages
    std::string origin;  // file:line of its procedure
    std::string library, procedure;  // procedure = [library, procedure]
    execwhen when = execwhen::always;
};

// CSV of chosen variables at the nodes of some boundaries (or of the whole
// mesh when none are named), one file per output step.
struct csvoutput_t {
    std::string name;                  // file name stem
    std::vector<int> boundaries;       // boundary numbers; empty: every node
    std::vector<std::string> variables;  // "Name" or "Name c" (component c)
    std::string origin;                // file:line of the section, for messages
};

struct outputplan_t {
    bool vtu = true;
    std::string vtuname;  // stem of the .vtu files and the .pvd series
    // "ascii", "raw" or "base64"; empty: raw binary for large meshes, else
    // ASCII. "zlib" or "none" (binary encodings only).
    std::string vtuencoding;
    std::string vtucompression = "none";
    std::vector<csvoutput_t> csv;
    // The restart file as hexadecimal text ("text") instead of the binary
    // form ("binary", the default); both are exact and read alike.
    bool textrestart = false;
};

// A keyword list of the description and the section it was written in.
struct sectionlist_t {
    valuelist_t* list = nullptr;
    std::string label;  // e.g. [[solver]] 4 "free surface", for messages
    sectionkind kind = sectionkind::material;
};

struct run_t {
    std::unique_ptr<model_t> model;
    std::string file;    // the model description
    std::string folder;  // its folder (plug-ins are also searched there)
    std::string stem;    // its file name without extension

    std::string timeunit = "second";  // "Time Unit" in [simulation]: "year" or "second"
    bool transient = false;
    std::vector<double> timestepsizes;  // per interval
    std::vector<int> timestepintervals; // steps per interval
    std::vector<int> outputintervals;   // per interval: output every that many steps (0: none)
    int steadymaxiterations = 1;
    double steadytolerance = 1.0e-6;

    std::vector<solverplan_t> solvers;  // in execution order
    outputplan_t output;
    std::map<std::string, int> boundarynames;  // lower-case name -> boundary number
    // Fingerprint of the mesh as the run began, before a mesh update moved
    // its nodes: restart files name the mesh by it.
    std::string meshprint;
    std::vector<sectionlist_t> sections;       // every keyword list read from the description
};

}  // namespace quarn::command

// A small model for the material functions: one body of one material over a
// generated mesh, a Temperature field, the first element current; the
// functions bound through the loader; messages and fatals collected.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "lists.h"
#include "loader.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"
#include "records.h"
#include "text.h"

namespace materialtest {

using namespace quarn;

// Body 1 of material 1 over the mesh; element 1 is current.
inline void makemodel(model_t& model, mesh_t&& mesh, int dimension = 2) {
    initmodel(model, dimension);
    setmesh(model, std::move(mesh));
    valuelist_t* body = addbody(model, 1);
    listaddinteger(*body, "Material", 1);
    addmaterial(model, 1);
    addvariable(*model.mesh, "Temperature");
    model.currentelement = &model.mesh->element(1);
}

// 2 x 2 quadrilaterals on [0, 2] x [0, 2]: nine nodes, four elements.
inline void makesquaremodel(model_t& model) { makemodel(model, makerectanglemesh(2, 2, 0.0, 2.0, 0.0, 2.0)); }

// 12 x 12 quadrilaterals: 169 nodes, so that node numbers of three digits occur.
inline void makelargemodel(model_t& model) { makemodel(model, makerectanglemesh(12, 12, 0.0, 12.0, 0.0, 12.0)); }

inline valuelist_t& bodyof(model_t& model) { return *model.bodies(1).values; }
inline valuelist_t& materialof(model_t& model) { return *model.materials(1).values; }

// Makes the first bulk element that has node k current and returns it.
inline element_t& makecurrentwith(model_t& model, int k) {
    mesh_t& mesh = *model.mesh;
    for (int t = 1; t <= mesh.numberofbulkelements; ++t) {
        element_t& element = mesh.element(t);
        for (int i = 1; i <= element.type->numberofnodes; ++i) {
            if (element.nodeindexes(i) == k) {
                model.currentelement = &element;
                return element;
            }
        }
    }
    ADD_FAILURE() << "no element has node " << k;
    return mesh.element(1);
}

inline bool elementhasnode(const element_t& element, int k) {
    for (int i = 1; i <= element.type->numberofnodes; ++i)
        if (element.nodeindexes(i) == k) return true;
    return false;
}

inline userfunction_t bind(std::string_view function) { return binduserfunction("Varnholt", function); }

// One call as the host makes it: arguments by reference.
inline double evaluate(userfunction_t f, model_t& model, int node, double argument) {
    return f(model, node, argument);
}

// Every message sent while the log lives.
class messagelog {
public:
    messagelog() { capturemessages(&records_); }
    ~messagelog() { capturemessages(nullptr); }
    messagelog(const messagelog&) = delete;
    messagelog& operator=(const messagelog&) = delete;

    void clear() { records_.clear(); }
    const std::vector<messagerecord_t>& records() const { return records_; }
    // The texts (trailing blanks removed) of the messages of that kind.
    std::vector<std::string> texts(char kind) const {
        std::vector<std::string> out;
        for (const messagerecord_t& r : records_)
            if (r.kind == kind) out.emplace_back(trim(r.text));
        return out;
    }
    std::vector<std::string> infos(int level) const {
        std::vector<std::string> out;
        for (const messagerecord_t& r : records_)
            if (r.kind == 'I' && r.level == level) out.emplace_back(trim(r.text));
        return out;
    }
    int count(std::string_view text) const {
        int c = 0;
        for (const messagerecord_t& r : records_)
            if (trim(r.text) == text) ++c;
        return c;
    }

private:
    std::vector<messagerecord_t> records_;
};

// The caller and text of the fatal message that `call` ends with.
struct fatalseen_t {
    bool thrown = false;
    std::string caller, text;
};
inline fatalseen_t fatalof(const std::function<void()>& call) {
    fatalseen_t seen;
    try {
        call();
    } catch (const fatal_error& e) {
        seen.thrown = true;
        seen.caller = std::string(trim(e.caller));
        seen.text = std::string(trim(e.text));
    }
    return seen;
}

inline void expectfatal(const std::function<void()>& call, std::string_view caller, std::string_view text) {
    const fatalseen_t seen = fatalof(call);
    EXPECT_TRUE(seen.thrown) << "expected the run to end with: " << text;
    EXPECT_EQ(seen.caller, caller);
    EXPECT_EQ(seen.text, text);
}

// A test name made of letters, digits and single underscores.
inline std::string testname(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out;
}
inline std::string testname(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    for (char* c = text; *c != '\0'; ++c)
        if (*c == '-') *c = 'm';
    return testname(std::string_view(text));
}

// Relative closeness for values that span many orders of magnitude.
inline void expectrelative(double actual, double expected, double tolerance) {
    EXPECT_NEAR(actual / expected, 1.0, tolerance) << "actual " << actual << ", expected " << expected;
}

// --- Paterson and Budd's two-regime rate factor ------------------------------
// 3.985e-13 s^-1 Pa^-3 with 60 kJ/mol below -10 degrees relative to melting,
// 1.916e3 s^-1 Pa^-3 with 139 kJ/mol above.
constexpr double coldfactor = 3.985e-13, coldenergy = 60.0e3;
constexpr double warmfactor = 1.916e3, warmenergy = 139.0e3;
constexpr double gasconstant = 8.314;

inline void addpatersonbudd(model_t& model, valuelist_t& material) {
    listaddrealarray(material, "Activation Energies", 2, 1, {coldenergy, warmenergy});
    listaddrealarray(material, "Arrhenius Factors", 2, 1, {coldfactor, warmfactor});
    listaddstring(material, "Temperature Name", "Temperature");
    listaddreal(material, "Temperature Upper Limit", 273.16);
    listaddreal(*model.constants, "Gas Constant", gasconstant);
}

// A at the absolute temperature, cold (row 1) or warm (row 2) regime.
inline double ratefactor(double absolute, bool cold, double r = gasconstant) {
    return cold ? coldfactor * std::exp(-coldenergy / (r * absolute))
                : warmfactor * std::exp(-warmenergy / (r * absolute));
}

}  // namespace materialtest

// Fuzz target: evaluating real keywords at the nodes of an element. Each
// input builds one keyword (a table over a field, an expression, an array or
// a constant), sets the field values and the time it may read (NaN and
// infinities included), and evaluates it with listgetreal (with and without
// bounds), listgetconstreal and listgetrealarray. A keyword the host refuses
// ends in quarn::fatal_error; anything else is a fault.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "lists.h"
#include "meshgen.h"
#include "messages.h"
#include "model.h"

namespace {

// The model, its two-by-one mesh and its fields are built once and outlive each input; the
// pointers are kept so that an input can overwrite the values and the keyword list in place.
struct fixture_t {
    quarn::model_t model;
    quarn::valuelist_t* material = nullptr;
    quarn::variable_t* temperature = nullptr;
    quarn::variable_t* flow = nullptr;
    quarn::variable_t* partial = nullptr;

    fixture_t() {
        quarn::initmodel(model, 2);
        quarn::mesh_t mesh = quarn::makerectanglemesh(2, 1, 0.0, 2000.0, 0.0, 500.0, false);
        quarn::setmesh(model, std::move(mesh));
        quarn::addbody(model, 1);
        material = quarn::addmaterial(model, 1);
        temperature = quarn::addvariable(*model.mesh, "Temperature");
        // Three values per node, so "Flow Solution 4" among the names below asks for a component
        // beyond the last.
        flow = quarn::addvariable(*model.mesh, "Flow Solution", 3);
        // A field with values at the first two nodes only (perm 0 elsewhere).
        quarn::vec<int> perm(model.numberofnodes, 0);
        perm(1) = 1;
        perm(2) = 2;
        partial = quarn::addvariable(*model.mesh, "Depth", 1, &perm);
    }
};

// Built at the first call, which LLVMFuzzerInitialize makes, so no input pays for the set-up.
fixture_t& fixture() {
    static fixture_t f;
    return f;
}

// Six of the eight picks are special values; 6 and 7 both give an ordinary number. Once the input
// is used up the provider returns the lower end of a range, so the remaining draws are NaN.
double somereal(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return std::numeric_limits<double>::denorm_min();
        case 4: return -0.0;
        case 5: return std::numeric_limits<double>::max();
        default: return in.ConsumeFloatingPointInRange<double>(-1.0e4, 1.0e4);
    }
}

std::string somefield(FuzzedDataProvider& in) {
    static const char* names[] = {"Temperature", "Coordinate 1", "Coordinate 2", "Coordinate 3", "Time",
                                  "Flow Solution 1", "Flow Solution 3", "Flow Solution 4", "Flow Solution",
                                  "Depth", "No Such Field", ""};
    // The table holds twelve names, indices 0 to 11; a pick of 12 is one past them and takes a
    // name from the input's own bytes.
    const int pick = in.ConsumeIntegralInRange<int>(0, 12);
    if (pick < 12) return names[pick];
    return in.ConsumeRandomLengthString(40);
}

// Whatever its form, the keyword is stored as "K", the name the evaluations ask for. The call
// belongs inside the caller's try block, since a form may be refused as it is added.
void addkeyword(FuzzedDataProvider& in, quarn::valuelist_t& list) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            const std::string argument = somefield(in);
            const int n = in.ConsumeIntegralInRange<int>(0, 8);
            std::vector<double> x, y;
            double at = in.ConsumeFloatingPointInRange<double>(-1.0e4, 1.0e4);
            for (int i = 0; i < n; ++i) {
                // The abscissae are a running sum. An ordinary step may be 0, which repeats a
                // point (10, 10), and a special step may go backwards or turn this and every later
                // abscissa into NaN.
                at += in.ConsumeBool() ? somereal(in) : in.ConsumeFloatingPointInRange<double>(0.0, 1.0e3);
                x.push_back(at);
                y.push_back(somereal(in));
            }
            // Leaves the columns unequal, for example three abscissae with two values.
            if (in.ConsumeBool() && !y.empty()) y.pop_back();
            quarn::listaddtable(list, "K", argument, x, y);
            break;
        }
        case 1:
            quarn::listaddexpression(list, "K", in.ConsumeRandomLengthString(160));
            break;
        case 2: {
            const int rows = in.ConsumeIntegralInRange<int>(0, 4);
            const int cols = in.ConsumeIntegralInRange<int>(0, 4);
            std::vector<double> v;
            // Half the draws fit the shape; the others may not, such as 20 values for a 2 by 3
            // array. Zero rows or columns are possible too.
            const int count = in.ConsumeBool() ? rows * cols : in.ConsumeIntegralInRange<int>(0, 20);
            for (int i = 0; i < count; ++i) v.push_back(somereal(in));
            quarn::listaddrealarray(list, "K", rows, cols, v);
            break;
        }
        default:
            quarn::listaddreal(list, "K", somereal(in));
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quarn::setmessagestream(nullptr);
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    fixture_t& f = fixture();
    quarn::setcurrentmodel(&f.model);
    // The list outlives the input, so it is emptied before "K" is added again; a result then
    // depends on this input's keyword alone.
    f.material->entries.clear();
    f.model.time = somereal(in);
    for (int i = 1; i <= f.temperature->values.size(); ++i) f.temperature->values(i) = somereal(in);
    for (int i = 1; i <= f.flow->values.size(); ++i) f.flow->values(i) = somereal(in);
    for (int i = 1; i <= f.partial->values.size(); ++i) f.partial->values(i) = somereal(in);

    quarn::mesh_t& mesh = *f.model.mesh;
    // Elements count from 1, and the range spans the whole element list, so n follows the type of
    // the one picked.
    const int e = in.ConsumeIntegralInRange<int>(1, static_cast<int>(mesh.elements.size()));
    quarn::element_t& element = mesh.element(e);
    f.model.currentelement = &element;
    const int n = element.type->numberofnodes;
    try {
        addkeyword(in, *f.material);
        bool found = false;
        const int mode = in.ConsumeIntegralInRange<int>(0, 3);
        if (mode == 0) {
            // Getting here means that addkeyword did not throw, so "K" must be found, with one
            // value per node.
            quarn::realvalues_t v = quarn::listgetreal(f.material, "K", n, element.nodeindexes, &found);
            if (!found || v.size() != n) std::abort();
        } else if (mode == 1) {
            // The bounds may be NaN or crossed (5 and -5). No value can then pass the test below,
            // which also fails for a NaN value because it is written as a negation; such a case
            // has to end in fatal_error.
            const double lower = somereal(in), upper = somereal(in);
            quarn::realvalues_t v =
                quarn::listgetreal(f.material, "K", n, element.nodeindexes, &found, &lower, &upper);
            for (int i = 1; i <= v.size(); ++i)
                if (!(v(i) >= lower && v(i) <= upper)) std::abort();
        } else if (mode == 2) {
            (void)quarn::listgetconstreal(f.material, "K", &found);
        } else {
            // The sum has no use of its own: it reads every entry within the reported extents, so
            // that a sanitizer sees storage that is too short.
            quarn::realarray_t a;
            quarn::listgetrealarray(f.material, "K", a, n, element.nodeindexes, &found);
            double sum = 0.0;
            for (int k = 1; k <= a.n3; ++k)
                for (int j = 1; j <= a.n2; ++j)
                    for (int i = 1; i <= a.n1; ++i) sum += a(i, j, k);
            (void)sum;
            // The third extent runs over the nodes: 4 for a four-node element, or 0.
            if (a.n3 != 0 && a.n3 != n) std::abort();
        }
        // The same keyword a second time: compiled state and pools are reused.
        (void)quarn::listgetreal(f.material, "K", n, element.nodeindexes, &found);
    } catch (const quarn::fatal_error&) {
    }
    // Reached after a refusal as well, since the catch falls through to it.
    f.material->entries.clear();
    return 0;
}

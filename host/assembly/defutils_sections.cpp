// The sections an element refers to, and the getters that read keywords at
// an element's nodes or as single values.
#include <algorithm>
#include <string>

#include "defutils.h"
#include "messages.h"
#include "currentmodel.h"

namespace quarn {

namespace {

// The lenient counterpart of a getter that stops: null comes back when there is no model or no
// current element, and the callers decide what that means.
element_t* elementorcurrent(element_t* element) {
    if (element) return element;
    model_t* model = currentmodel();
    return model ? model->currentelement : nullptr;
}

// Ids are 1-based and must fit both the model's count and the array's size. A valid section can
// still hold a null list, so null does not prove the id was out of range.
valuelist_t* sectionlist(vec<section_t>& sections, int count, int id) {
    if (id < 1 || id > count || id > sections.size()) return nullptr;
    return sections(id).values;
}

// The keyword list of the element's body, or null.
valuelist_t* bodylist(model_t& model, const element_t& element) {
    return sectionlist(model.bodies, model.numberofbodies, element.bodyid);
}

// The section the element's body names through `keyword` ("Material",
// "Equation", "Body Force"), or null when the body, the keyword or the
// section is missing.
valuelist_t* bodysection(element_t* element, std::string_view keyword, vec<section_t> model_t::*sections,
                         int model_t::*count, bool* found) {
    // Cleared before anything else so that every early return below reports false.
    if (found) *found = false;
    model_t* model = currentmodel();
    element = elementorcurrent(element);
    if (!model || !element) return nullptr;
    valuelist_t* body = bodylist(*model, *element);
    bool present = false;
    const int id = listgetinteger(body, keyword, &present);
    if (!present) return nullptr;
    // The member pointers choose which array and count of the current model are used, which lets
    // one lookup serve materials, equations and body forces.
    valuelist_t* list = sectionlist(model->*sections, model->*count, id);
    // Reports whether a list was reached, not whether the keyword was present: "Material" = 7 in a
    // model with 3 materials gives null and false.
    if (found) *found = list != nullptr;
    return list;
}

}  // namespace

valuelist_t* getmaterial(element_t* element, bool* found) {
    return bodysection(element, "Material", &model_t::materials, &model_t::numberofmaterials, found);
}

valuelist_t* getequation(element_t* element, bool* found) {
    return bodysection(element, "Equation", &model_t::equations, &model_t::numberofequations, found);
}

valuelist_t* getbodyforce(element_t* element, bool* found) {
    return bodysection(element, "Body Force", &model_t::bodyforces, &model_t::numberofbodyforces, found);
}

// Matches the element's boundary number against each condition's targets and returns the first
// hit, so when two conditions with lists name the same boundary, the lower-numbered one wins.
valuelist_t* getbc(element_t* element) {
    model_t* model = currentmodel();
    element = elementorcurrent(element);
    if (!model || !element || !element->boundaryinfo) return nullptr;
    const int boundary = element->boundaryinfo->constraint;
    // The smaller of the two keeps i inside the array even if the model's count is larger.
    const int count = std::min(model->numberofboundaryconditions, model->boundaryconditions.size());
    for (int i = 1; i <= count; ++i) {
        section_t& bc = model->boundaryconditions(i);
        // A condition without a list is passed over, so it cannot hide a later one that targets
        // the same boundary.
        if (!bc.values) continue;
        for (int j = 1; j <= bc.targets.size(); ++j)
            if (bc.targets(j) == boundary) return bc.values;
    }
    return nullptr;
}

// Returns the number as the body gives it, without checking that such a material exists: 7 with 3
// materials comes back as 7, while getmaterial returns null.
int getmaterialid(element_t* element, bool& found) {
    found = false;
    model_t* model = currentmodel();
    element = elementorcurrent(element);
    if (!model || !element) return 0;
    return listgetinteger(bodylist(*model, *element), "Material", &found);
}

// The model's solver stands in only for a null argument; a given solver without keywords yields
// null.
valuelist_t* getsolverparams(solver_t* solver) {
    if (!solver) {
        model_t* model = currentmodel();
        solver = model ? model->solver : nullptr;
    }
    return solver ? solver->values : nullptr;
}

realvalues_t getreal(valuelist_t* list, std::string_view name, bool* found, element_t* element) {
    model_t* model = currentmodel();
    element = elementorcurrent(element);
    if (!element)
        fatal("GetReal", "Keyword \"" + std::string(trim(name)) + "\" asked for at the nodes of no element");
    // Same rule as getelementnofnodes: the type's node count comes first, the index list's length
    // is used only for an element without a type.
    const int n = element->type ? element->type->numberofnodes : element->nodeindexes.size();
    // With no model there is no current element to set or restore.
    if (!model) return listgetreal(list, name, n, element->nodeindexes, found);
    // The element is current while its nodes are evaluated (user functions
    // read it), and the caller's current element comes back afterwards, also
    // when the evaluation ends the run.
    struct restore_t {
        model_t& model;
        element_t* previous;
        ~restore_t() { model.currentelement = previous; }
    } restore{*model, model->currentelement};
    // Must follow the construction of restore, which has saved the previous pointer; set earlier,
    // the destructor would put this element back instead.
    model->currentelement = element;
    return listgetreal(list, name, n, element->nodeindexes, found);
}

// Takes no element and leaves the current one as it is, unlike getreal. getcreal makes the
// identical call, so a change to one belongs in both.
double getconstreal(valuelist_t* list, std::string_view name, bool* found) {
    return listgetconstreal(list, name, found);
}

double getcreal(valuelist_t* list, std::string_view name, bool* found) { return listgetconstreal(list, name, found); }

// Here and in the two getters below, found is passed straight on, so its value for a missing
// keyword is decided by the list function.
int getinteger(valuelist_t* list, std::string_view name, bool* found) { return listgetinteger(list, name, found); }

bool getlogical(valuelist_t* list, std::string_view name, bool* found) { return listgetlogical(list, name, found); }

text_t getstring(valuelist_t* list, std::string_view name, bool* found) { return listgetstring(list, name, found); }

}  // namespace quarn

// Heat capacity of ice, linear in the temperature in degrees Celsius up to the
// melting point and constant above it: c = c_ref + g * min(T - 273.16, 0),
// by default 2127.5 + 7.253 * min(T - 273.16, 0) J/(kg K).

#include "defutils.h"
#include "lists.h"
#include "materialframe.h"
#include "messages.h"
#include "records.h"
#include "text.h"

namespace varnholt {
namespace {

struct heatcapacitystate_t {
    bool firsttime = true;
    quarn::text_t solvername;
};

heatcapacitystate_t saved;

// The keyword's value at the node, evaluated at all nodes of the element;
// nothing is kept beyond this call.
bool valueatnode(quarn::valuelist_t* material, std::string_view name, const quarn::element_t& element,
                 int elementnodes, int nodeinelement, double& value) {
    bool gotit = false;
    const quarn::realvalues_t values = quarn::listgetreal(material, name, elementnodes, element.nodeindexes, &gotit);
    if (gotit) value = values(nodeinelement);
    return gotit;
}

double heatcapacity(quarn::model_t& model, int n, double temperature) {
    heatcapacitystate_t& s = saved;
    if (s.firsttime) {
        s.solvername = "Varnholt (getHeatCapacity)";
        s.firsttime = false;
        quarn::info(s.solvername, "Initialization done", 1);
    }

    quarn::element_t& element = requirecurrentelement(model, s.solvername);
    quarn::valuelist_t* material = quarn::getmaterial(&element);
    const int elementnodes = elementnodecount(element);
    const int nodeinelement = nodeposition(element, elementnodes, n, s.solvername);
    if (material == nullptr) quarn::fatal(s.solvername, "No Material found");

    double c[2];
    if (!valueatnode(material, "Reference Capacity", element, elementnodes, nodeinelement, c[0])) {
        quarn::writemessage({"Keyword >Reference Capacity< not found for node no. ", quarn::fmti(n, 10)});
        quarn::info(s.solvername, quarn::message, 4);
        quarn::info(s.solvername, "Using default value of 2.1275x10^03", 4);
        c[0] = 2127.5;
    }
    if (!valueatnode(material, "Capacity Temperature Gradient", element, elementnodes, nodeinelement, c[1])) {
        quarn::writemessage({"Keyword >Capacity Temperature Gradient< not found for node no. ", quarn::fmti(n, 10)});
        quarn::info(s.solvername, quarn::message, 4);
        quarn::info(s.solvername, "Using default value of 7.253", 4);
        c[1] = 7.253;
    }

    double celsius = temperature - 273.16;
    if (celsius > 0.0) celsius = 0.0;
    return c[0] + c[1] * celsius;
}

}  // namespace
}  // namespace varnholt

extern "C" [[gnu::visibility("default")]] double getheatcapacity_(quarn::model_t& model, int& n, double& temperature) {
    return varnholt::heatcapacity(model, n, temperature);
}

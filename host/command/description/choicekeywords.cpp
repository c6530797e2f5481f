#include "choicekeywords.h"

#include "text.h"

namespace quarn::command {

std::vector<std::string_view> allowedchoices(sectionkind section, std::string_view name) {
    // The free surface's and the mass balance's velocity source; "none"
    // (no convection) is the word for neither.
    if (section == sectionkind::equation && samename(name, "Convection")) return {"constant", "computed", "none"};
    // The free surface's stabilisation.
    if (section == sectionkind::solver && samename(name, "Stabilization Method")) return {"stabilized", "bubbles"};
    return {};
}

std::string refusedchoice(sectionkind section, std::string_view name, std::string_view value) {
    const std::vector<std::string_view> allowed = allowedchoices(section, name);
    if (allowed.empty()) return "";
    std::string list;
    for (std::string_view word : allowed) {
        if (samename(word, value)) return "";
        list += (list.empty() ? "\"" : ", \"") + std::string(word) + "\"";
    }
    return "expected one of " + list + " (in any letter case), got \"" + std::string(trim(value)) + "\"";
}

}  // namespace quarn::command

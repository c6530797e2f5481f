// Keywords whose text value is one of a known set of words: a value outside
// it would silently mean something else to the solver that reads it (a
// misspelt "Convection" is no convection at all, a misspelt "Stabilization
// Method" keeps the earlier choice), so the description is refused with the
// words that are allowed. Words compare without regard to case, as their
// readers compare them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "keywordkinds.h"

namespace quarn::command {

// The allowed words of a choice keyword of that section kind; empty for any
// other keyword.
std::vector<std::string_view> allowedchoices(sectionkind section, std::string_view name);

// "" when the value is allowed (or the keyword is no choice keyword), else
// the refusal's text: the allowed words and the value given.
std::string refusedchoice(sectionkind section, std::string_view name, std::string_view value);

}  // namespace quarn::command

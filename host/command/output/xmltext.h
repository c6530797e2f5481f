// Text from the description (variable names, file names) inside the XML of
// the VTK result files (.vtu, .pvtu, .pvd): one escaping for all of them.
#pragma once

#include <string>
#include <string_view>

namespace quarn::command {

// `text` as the value of an XML attribute in double quotes: & < > " ' as
// entity references; tab, line feed and carriage return as character
// references, so that a reader's attribute-value normalisation gives them
// back instead of blanks; other control characters, which XML 1.0 cannot
// hold at all, as U+FFFD (the replacement character). Other bytes, UTF-8
// included, stand as they are.
std::string xmlescaped(std::string_view text);

}  // namespace quarn::command

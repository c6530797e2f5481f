// Keyword lists: the contents of one section of the model description.
//
// A keyword has a name (matched without regard to case and trailing blanks)
// and a value of one kind. Real keywords can be evaluated at nodes: a
// constant, an array of constants, a piecewise-linear table over a variable or
// coordinate, an arithmetic expression in coordinates, time and variables, or
// a procedure (a plug-in's user function with an argument variable).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text.h"

namespace quarn {

struct model_t;
using userfunction_t = double (*)(model_t&, int&, double&);

enum class keywordkind { real, realarray, table, expression, procedure, integer, logical, string };

struct keyword_t {
    std::string name;        // as written in the model description
    std::string key;         // lower case, trailing blanks removed: what lookups compare
    keywordkind kind = keywordkind::real;

    double real = 0.0;               // real
    int rows = 0, cols = 0;          // realarray: rows x cols constants, column-major
    std::vector<double> array;
    std::string argument;            // table, expression, procedure: argument variable
    std::vector<double> tablex, tabley;  // table: abscissae (increasing) and values
    std::string expression;          // expression text
    std::shared_ptr<void> compiled;  // expression: host-private compiled form
    userfunction_t procedure = nullptr;
    std::string library, function;   // procedure: where it was bound from
    int integer = 0;
    bool logical = false;
    text_t string;

    // Where the keyword was written (model description file and line), for messages.
    std::string origin;
};

struct valuelist_t {
    std::vector<keyword_t> entries;
};

}  // namespace quarn

/*
 * Lets muParser collect the variable names of an expression without evaluating it, by giving it a
 * dummy variable for each unknown name.
 */
#include "expressionfields.h"

#include <deque>

#include <muParser.h>

namespace quarn::command {

namespace {

double* collectname(const char*, void* data) {
    // muParser keeps the returned addresses; a deque leaves earlier elements in place as it grows,
    // where a vector could move them.
    auto* slots = static_cast<std::deque<double>*>(data);
    slots->push_back(0.0);
    return &slots->back();
}

}  // namespace

std::vector<std::string> expressionnames(const std::string& expression) {
    std::vector<std::string> out;
    std::deque<double> slots;
    mu::Parser parser;
    try {
        parser.SetVarFactory(collectname, &slots);
        parser.SetExpr(expression);
        for (const auto& [name, slot] : parser.GetUsedVar()) out.push_back(name);
    } catch (const mu::Parser::exception_type&) {
        out.clear();
    }
    return out;
}

}  // namespace quarn::command

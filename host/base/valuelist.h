// Keyword lists: the contents of one section of the model description.
//
// A keyword has a name (matched without regard to case and trailing blanks)
// and a value of one kind. Real keywords can be evaluated at nodes: a
// constant, an array of constants, a piecewise-linear table over a variable or
// coordinate, an arithmetic expression in coordinates, time and variables, or
// a procedure (a plug-in's user function with an argument variable), or a
// field on a regular horizontal grid read from a data file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text.h"

namespace quarn {

struct model_t;
struct griddedfield_t;
using userfunction_t = double (*)(model_t&, int&, double&);

enum class keywordkind { real, realarray, table, expression, procedure, integer, logical, string, gridded };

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
    std::shared_ptr<const griddedfield_t> grid;  // gridded: the field, shared by every copy
    int integer = 0;
    bool logical = false;
    text_t string;

    // Where the keyword was written (model description file and line), for messages.
    std::string origin;

    // Set by every lookup that finds the entry: whether anything (the host,
    // a solver, a user function) read it, so that a keyword of a model
    // description that nothing reads (a misspelt name) can be reported.
    bool read = false;

    // Host-private: a number no other entry made by the builders carries,
    // given anew whenever a builder writes the entry; 0 for an entry made by
    // hand. It tells the lookup cache that an entry is still the one a name
    // resolved to.
    std::uint64_t stamp = 0;
};

// Host-private memory of recent lookups in one list, so that the keywords a
// user function fetches at every node of every element are found without
// comparing names again. A slot holds a name exactly as a caller spelt it
// (trailing blanks removed, letter case kept) and the index and stamp of the
// entry it resolved to. A slot counts only while that entry still sits at
// that index with that stamp: the builders stamp every entry they write, and
// removing an entry moves the later ones, so any change made through the
// builders or by adding and removing entries by hand is noticed. An entry
// renamed in place by hand is not; such an edit must be followed by
// listforgetlookups.
struct lookupcache_t {
    static constexpr int sets = 8;  // two slots each
    static constexpr std::size_t longest = 50;  // longer names are not remembered
    struct slot_t {
        std::uint64_t stamp = 0;  // 0: empty
        std::uint32_t index = 0;
        std::uint16_t length = 0;
        char bytes[longest] = {};
    };
    slot_t slots[sets][2];
    std::uint8_t older[sets] = {};  // per set, the slot to overwrite next
};

struct valuelist_t {
    std::vector<keyword_t> entries;
    lookupcache_t lookups;
};

}  // namespace quarn

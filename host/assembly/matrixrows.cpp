// Direct edits of the rows of a global system in compressed row storage.
#include <algorithm>

#include "messages.h"
#include "rowdistribution.h"
#include "solverutils.h"

namespace quarn {

namespace {

void checkrow(const matrix_t& matrix, int row, const char* caller) {
    if (row < 1 || row > matrix.numberofrows) {
        writemessage({"Row ", fmti(row, 10), " outside the ", fmti(matrix.numberofrows, 10), " rows of the system"});
        fatal(caller, message);
    }
}

}  // namespace

void zerorow(matrix_t& matrix, int row) {
    checkrow(matrix, row, "zerorow");
    std::fill(matrix.values.data() + matrix.rows(row) - 1, matrix.values.data() + matrix.rows(row + 1) - 1, 0.0);
    // A partitioned system takes this row from one partition only, in the
    // next solve.
    markzeroedrow(matrix, row);
}

void setmatrixelement(matrix_t& matrix, int row, int col, double value) {
    checkrow(matrix, row, "setmatrixelement");
    const int* first = matrix.cols.data() + matrix.rows(row) - 1;
    const int* last = matrix.cols.data() + matrix.rows(row + 1) - 1;
    const int* at = std::lower_bound(first, last, col);
    if (at == last || *at != col) {
        writemessage({"Entry (", fmti(row, 10), ",", fmti(col, 10), ") is not in the matrix pattern"});
        fatal("setmatrixelement", message);
    }
    matrix.values(static_cast<int>(at - matrix.cols.data()) + 1) = value;
}

}  // namespace quarn

// Requests too large to be met are refused before anything is allocated:
// a size that does not fit the host's index type (int), or memory beyond
// what the process may have, ends the run through fatal with the amount it
// would need, instead of an overflow or the system killing the process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn {

// The largest count the host's arrays index (1-based, int).
inline constexpr long long maxindex = 2147483647LL;

// Bytes the process may use: the machine's physical memory, or less under
// an address-space or data-size limit, or under QUARN_MEMORY_LIMIT (bytes,
// or with a suffix k, M or G) when the environment sets it.
std::uint64_t availablememory();

// "412.3 GB", "18.0 MB".
std::string bytestext(double bytes);

// Ends the run through fatal(caller, ...) when `bytes` exceed
// availablememory(): "WHAT would need about X of memory; this process may
// have Y".
void checkmemory(std::string_view caller, double bytes, std::string_view what);

// Ends the run through fatal(caller, ...) when `count` exceeds maxindex:
// "WHAT: COUNT exceeds the host's index range (2147483647)".
void checkindexrange(std::string_view caller, long double count, std::string_view what);

}  // namespace quarn

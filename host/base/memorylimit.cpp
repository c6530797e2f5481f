/*
 * Works out how many bytes the process may use and ends the run through fatal when a request
 * exceeds that, or when a count exceeds the index type. The limit is computed anew at each memory
 * check, so nothing is cached between calls. Sizes arrive as floating point, so a request too
 * large for an integer can still be compared and printed.
 */
#include "memorylimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "messages.h"

namespace quarn {

namespace {

// QUARN_MEMORY_LIMIT: bytes, or with a suffix k, M, G (powers of 1024); 0
// when unset or unreadable.
std::uint64_t memorysetting() {
    const char* text = std::getenv("QUARN_MEMORY_LIMIT");
    if (!text || !*text) return 0;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The negated comparison also turns away NaN, which strtod can return for text.
    if (end == text || !(v > 0.0)) return 0;
    double scale = 1.0;
    switch (*end) {
        case 'k': case 'K': scale = 1024.0; break;
        case 'm': case 'M': scale = 1024.0 * 1024.0; break;
        case 'g': case 'G': scale = 1024.0 * 1024.0 * 1024.0; break;
        default: break;
    }
    const double bytes = v * scale;
    // Converting a double beyond the 64-bit range is undefined, so sizes from 1.8e19, just below
    // 2^64, saturate; "1.5k" gives 1536.
    return bytes >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(bytes);
}

}  // namespace

std::uint64_t availablememory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pagesize = ::sysconf(_SC_PAGE_SIZE);
    // An unknown memory size counts as unlimited, so that the minimums below can still lower it.
    std::uint64_t bytes = pages > 0 && pagesize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize)
                                                    : UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(limit.rlim_cur));
    }
    if (const std::uint64_t setting = memorysetting(); setting > 0) bytes = std::min(bytes, setting);
    return bytes;
}

std::string bytestext(double bytes) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    int u = 0;
    while (bytes >= 1024.0 && u < 6) {
        bytes /= 1024.0;
        ++u;
    }
    char buf[48];
    // Infinity is still infinite after the loop's six divisions and is caught here; 1536 becomes
    // "1.5 kB".
    if (!std::isfinite(bytes)) return "more than can be counted";
    std::snprintf(buf, sizeof buf, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
    return buf;
}

void checkmemory(std::string_view caller, double bytes, std::string_view what) {
    const std::uint64_t available = availablememory();
    if (!(bytes > static_cast<double>(available))) return;
    fatal(caller, std::string(what) + " would need about " + bytestext(bytes) + " of memory; this process may have " +
                      bytestext(static_cast<double>(available)));
}

void checkindexrange(std::string_view caller, long double count, std::string_view what) {
    // A count of exactly maxindex still passes.
    if (!(count > static_cast<long double>(maxindex))) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0Lf", count);
    fatal(caller, std::string(what) + ": " + buf + " exceeds the host's index range (" + std::to_string(maxindex) + ")");
}

}  // namespace quarn

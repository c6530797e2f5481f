#include "memorylimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "messages.h"

namespace quarn {

std::uint64_t availablememory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pagesize = ::sysconf(_SC_PAGE_SIZE);
    std::uint64_t bytes = pages > 0 && pagesize > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pagesize)
                                                    : UINT64_MAX;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            bytes = std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(limit.rlim_cur));
    }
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
    if (!(count > static_cast<long double>(maxindex))) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0Lf", count);
    fatal(caller, std::string(what) + ": " + buf + " exceeds the host's index range (" + std::to_string(maxindex) + ")");
}

}  // namespace quarn

#pragma once

#include <string>

namespace veltrin {

// printf-style formatting with the C locale's numbers whatever the process's locale:
// a point as the decimal separator, no digit grouping, printf's widths and rounding.
// (snprintf itself follows LC_NUMERIC.) Thread-safe: the locale is switched for the
// calling thread only, for the duration of the call.
[[gnu::format(printf, 1, 2)]] std::string printfFormat(const char* format, ...);

}  // namespace veltrin

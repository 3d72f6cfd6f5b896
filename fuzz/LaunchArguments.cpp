// The application's command-line words are any bytes: parsing never crashes, only the
// five known first words give a route, and "camera-test" keeps its second word unchanged.
// The input is the words separated by NUL bytes (an argument cannot hold one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltrinRovoriApp/LaunchRoute.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    if (size > 0) {
        std::string_view rest(reinterpret_cast<const char*>(data), size);
        for (;;) {
            const std::size_t nul = rest.find('\0');
            words.emplace_back(rest.substr(0, nul));
            if (nul == std::string_view::npos) break;
            rest.remove_prefix(nul + 1);
        }
    }
    const auto route = veltrin::LaunchRoute::parse(words);
    if (words.empty()) {
        if (!route || *route != veltrin::LaunchRoute::gui(false)) std::abort();
        return 0;
    }
    const std::string& first = words[0];
    const bool known =
        first == "run" || first == "setup" || first == "camera-test" || first == "cameras" || first == "metrics";
    if (known != route.has_value()) std::abort();
    if (first == "camera-test" && route->deviceID != (words.size() > 1 ? std::optional(words[1]) : std::nullopt)) {
        std::abort();
    }
    return 0;
}

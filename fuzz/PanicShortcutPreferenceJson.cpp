// The panic shortcut preference read from the configuration file: never crash; whatever
// reads is valid, writes back to the same value and makes a panic shortcut.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Toolkit/Json.hpp"
#include "VeltrinRuntime/Configuration/PanicShortcutPreference.hpp"
#include "VeltrinRuntime/Input/PanicShortcut.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrin;
    const auto value = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const auto read = PanicShortcutPreference::fromJson(*value);
    if (!read) {
        if (read.error().description().empty()) std::abort();
        return 0;
    }
    if (!read->isValid() || !PanicShortcut::make(*read)) std::abort();
    const auto written = read->toJson();
    if (!written) std::abort();
    const auto again = PanicShortcutPreference::fromJson(*written);
    if (!again || *again != *read) std::abort();
    return 0;
}

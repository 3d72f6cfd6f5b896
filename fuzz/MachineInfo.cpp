// The machine-info file's text, from which the host's advertised name is taken.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Toolkit/Utf8.hpp"
#include "VeltrinRuntime/AdvertisedServiceName.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto pretty = veltrin::prettyHostname(text)) {
        if (pretty->empty() || !veltrin::isValidUtf8(*pretty)) __builtin_trap();
    }
    if (auto name = veltrin::serviceNameFrom(text)) {
        if (name->empty() || name->size() > veltrin::maximumServiceNameBytes || !veltrin::isValidUtf8(*name)) {
            __builtin_trap();
        }
    }
    return 0;
}

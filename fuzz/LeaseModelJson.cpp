// JSON readers of the input and lease model (what the injector helper reads from
// the application): never crash, and whatever reads writes back to a value that
// reads as the same value. The first byte picks the reader, the rest is JSON text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "LeaseModel/InputEvent.hpp"
#include "LeaseModel/LeaseMessages.hpp"
#include "LeaseModel/MotionAnchorClosure.hpp"
#include "LeaseModel/MotionSnapshot.hpp"
#include "LeaseModel/TaggedInputEvent.hpp"
#include "Toolkit/Json.hpp"

namespace {

template <typename T>
auto written(const T& value) {
    if constexpr (std::is_same_v<decltype(value.toJson()), veltrin::json::Json>) {
        return std::optional<veltrin::json::Json>(value.toJson());
    } else {
        auto j = value.toJson();
        return j ? std::optional<veltrin::json::Json>(*j) : std::nullopt;
    }
}

template <typename T>
void roundTrip(const veltrin::json::Json& input) {
    auto read = T::fromJson(input);
    if (!read) return;
    auto json = written(*read);
    if (!json) std::abort();  // a value that reads always writes
    auto again = T::fromJson(*json);
    if (!again || !(*again == *read)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto value = veltrin::json::parse(text);
    if (!value) return 0;
    using namespace veltrin;
    switch (data[0] % 17) {
        case 0: roundTrip<TaggedInputEvent>(*value); break;
        case 1: roundTrip<InputEvent>(*value); break;
        case 2: roundTrip<MotionSnapshot>(*value); break;
        case 3: roundTrip<MotionAnchorClosure>(*value); break;
        case 4: roundTrip<PointerBarrierOperation>(*value); break;
        case 5: roundTrip<ScrollBoundaryOperation>(*value); break;
        case 6: roundTrip<LeaseFenceIdentity>(*value); break;
        case 7: roundTrip<EpochReady>(*value); break;
        case 8: roundTrip<LeaseRenewal>(*value); break;
        case 9: roundTrip<LeaseRevoked>(*value); break;
        case 10: roundTrip<ScrollInput>(*value); break;
        case 11: roundTrip<InputControl>(*value); break;
        case 12: roundTrip<BeginEpoch>(*value); break;
        case 13: roundTrip<RevokeLease>(*value); break;
        case 14: roundTrip<LeaseAcknowledgement>(*value); break;
        case 15: roundTrip<LeaseCommit>(*value); break;
        case 16: roundTrip<LeaseCommitted>(*value); break;
    }
    return 0;
}

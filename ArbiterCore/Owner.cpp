#include "ArbiterCore/Owner.hpp"

namespace veltrin {

std::string_view rawValue(Owner owner) {
    switch (owner) {
        case Owner::host: return "host";
        case Owner::satellite: return "satellite";
    }
    return "host";
}

std::optional<Owner> ownerFromRawValue(std::string_view raw) {
    if (raw == "host") return Owner::host;
    if (raw == "satellite") return Owner::satellite;
    return std::nullopt;
}

}  // namespace veltrin

#include "Platform/X11Host/DisplayIdentifiers.hpp"

#include <set>

namespace veltrin {

std::vector<std::optional<std::string>> displayIdentifiers(std::span<const DisplayIdentitySource> sources) {
    std::vector<std::optional<std::string>> identifiers(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const auto& source = sources[i];
        if (source.edid) {
            identifiers[i] = source.edid->stableIdentifier();
        } else if (!source.connectorName.empty()) {
            identifiers[i] = source.connectorName;
        }
    }
    std::vector<bool> settled(sources.size(), false);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (settled[i] || !sources[i].edid) continue;
        std::vector<std::size_t> group;
        for (std::size_t j = i; j < sources.size(); ++j) {
            if (sources[j].edid && identifiers[j] == identifiers[i]) group.push_back(j);
        }
        for (const std::size_t member : group) settled[member] = true;
        if (group.size() < 2) continue;
        std::set<std::string> serials;
        for (const std::size_t member : group) {
            if (const auto& serial = sources[member].edid->serialNumber) serials.insert(*serial);
        }
        const bool bySerial = serials.size() == group.size();
        for (const std::size_t member : group) {
            const auto& source = sources[member];
            identifiers[member] =
                source.edid->stableIdentifier(bySerial ? "serial:" + *source.edid->serialNumber
                                                       : "connector:" + source.connectorName);
        }
    }
    return identifiers;
}

}  // namespace veltrin

#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/X11Host/EdidIdentity.hpp"

namespace veltrin {

// What one monitor offers to identify it.
struct DisplayIdentitySource {
    std::optional<EdidIdentity> edid;
    // The RandR output's name (the connector, e.g. "DP-1"), else the monitor's name; empty when
    // neither can be read.
    std::string connectorName;
};

// One identifier per monitor of one reading, stable across restarts and unique within the
// reading: the EDID identity's UUID when no other monitor has the same; for monitors of one
// model that share it, that UUID combined with each one's serial descriptor when all of them
// have distinct ones, else with its connector name. Without an EDID, the connector name;
// nothing when that is empty too. Stored calibrations are keyed by these: the rule is fixed.
std::vector<std::optional<std::string>> displayIdentifiers(std::span<const DisplayIdentitySource> sources);

}  // namespace veltrin

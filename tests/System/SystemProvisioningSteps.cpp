#include "System/SystemProvisioningSteps.hpp"

namespace veltrin::testing_system {

std::optional<std::string> provisionPair(SystemRig&) {
    return std::string("no provisioning program in this build");
}

}  // namespace veltrin::testing_system

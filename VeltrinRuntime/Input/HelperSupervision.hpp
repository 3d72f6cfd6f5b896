#pragma once

#include <cstdint>

namespace veltrin {

// What keeps this computer's input helper running, as the last registration read found it.
enum class HelperSupervision : std::uint8_t {
    userManager,    // a user service manager answers (also before anything was read)
    startedByHand,  // no manager answers; a helper started by hand serves
    unsupervised,   // no manager answers and no helper serves: only a start by hand brings one
};

}  // namespace veltrin

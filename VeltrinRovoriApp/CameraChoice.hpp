#pragma once

#include <string>

namespace veltrin {

// One camera the person can pick, in the order the camera list gives them.
struct CameraChoice {
    std::string id;
    std::string name;

    friend bool operator==(const CameraChoice&, const CameraChoice&) = default;
};

}  // namespace veltrin

#include "SharedFaceModel.hpp"

namespace veltrin::test {

std::shared_ptr<const FaceLandmarkModel> sharedFaceModel() {
    static const std::shared_ptr<const FaceLandmarkModel> model = [] {
        auto loaded = FaceLandmarkModel::load();
        return loaded ? *loaded : nullptr;
    }();
    return model;
}

}  // namespace veltrin::test

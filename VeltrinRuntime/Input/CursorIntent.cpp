#include "VeltrinRuntime/Input/CursorIntent.hpp"

#include "Toolkit/Hashing.hpp"

namespace veltrin {

std::string_view CursorIntent::description() const {
    return kind() == Case::parkAfterRemoteCommit ? "parkAfterRemoteCommit" : "restoreAfterHostSettlement";
}

}  // namespace veltrin

std::size_t std::hash<veltrin::CursorIntent>::operator()(const veltrin::CursorIntent& intent) const noexcept {
    return veltrin::hashValues(intent.value.index(), intent.token());
}

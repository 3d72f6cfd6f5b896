#include "InputInjectionIPC/InjectorIPCResults.hpp"

namespace veltrin {

namespace {
template <typename E>
std::optional<E> inRange(std::uint8_t raw, std::uint8_t last) {
    if (raw < 1 || raw > last) return std::nullopt;
    return static_cast<E>(raw);
}
}  // namespace

std::optional<InjectorIPCServicePhase> injectorIPCServicePhase(std::uint8_t raw) {
    return inRange<InjectorIPCServicePhase>(raw, 7);
}
std::optional<InjectorIPCArmResult> injectorIPCArmResult(std::uint8_t raw) {
    return inRange<InjectorIPCArmResult>(raw, 2);
}
std::optional<InjectorIPCSelfTestResult> injectorIPCSelfTestResult(std::uint8_t raw) {
    return inRange<InjectorIPCSelfTestResult>(raw, 2);
}
std::optional<InjectorIPCPostEventAccessResult> injectorIPCPostEventAccessResult(std::uint8_t raw) {
    return inRange<InjectorIPCPostEventAccessResult>(raw, 2);
}

}  // namespace veltrin

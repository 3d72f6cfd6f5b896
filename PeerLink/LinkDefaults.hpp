#pragma once

#include <cstdint>
#include <string_view>

#include "PeerLink/DnsSdAdvertisement.hpp"
#include "Toolkit/HostClock.hpp"

namespace veltrin {

// The version-1 transport's clock: milliseconds on the host-time clock.
inline double transportNowMs() { return hostTimeMilliseconds(); }

// The service type both link versions advertise and browse.
inline constexpr std::string_view veltrinDnsSdType = DnsSdAdvertisement::serviceType;
// The port a host listens on unless told otherwise.
inline constexpr std::uint16_t veltrinDefaultPort = 48620;

}  // namespace veltrin

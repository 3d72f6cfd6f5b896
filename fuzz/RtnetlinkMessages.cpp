// Datagrams of the kernel's routing socket, as the path monitor reads them: every message
// and attribute length is the datagram's word, so the reader must bound each one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "Platform/Netlink/NetworkPathTable.hpp"
#include "Platform/Netlink/RtnetlinkReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    veltrin::NetworkPathTable table;
    for (const auto& message : veltrin::readRtnetlinkMessages(std::span(data, size))) {
        if (auto* link = std::get_if<veltrin::RtnetlinkLinkChange>(&message)) table.apply(*link);
        if (auto* address = std::get_if<veltrin::RtnetlinkAddressChange>(&message)) {
            if (address->address.size() != 4 && address->address.size() != 16) __builtin_trap();
            table.apply(*address);
        }
    }
    (void)table.state();
    return 0;
}

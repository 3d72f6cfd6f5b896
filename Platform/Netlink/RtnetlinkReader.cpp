#include "Platform/Netlink/RtnetlinkReader.hpp"

#include <cstring>
#include <optional>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace veltrin {

namespace {

// Copies a kernel structure out of the bytes (which carry no alignment promise).
template <typename T>
std::optional<T> structAt(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

std::size_t aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

std::optional<RtnetlinkLinkChange> readLink(std::span<const std::uint8_t> payload, bool removed) {
    auto info = structAt<ifinfomsg>(payload);
    if (!info) return std::nullopt;
    return RtnetlinkLinkChange{info->ifi_index, info->ifi_flags, removed};
}

std::optional<RtnetlinkAddressChange> readAddress(std::span<const std::uint8_t> payload, bool removed) {
    auto info = structAt<ifaddrmsg>(payload);
    if (!info) return std::nullopt;
    std::size_t addressLength = 0;
    if (info->ifa_family == AF_INET) {
        addressLength = 4;
    } else if (info->ifa_family == AF_INET6) {
        addressLength = 16;
    } else {
        return std::nullopt;
    }
    // IFA_LOCAL is the interface's own address where it differs from IFA_ADDRESS (the
    // peer's, on a point-to-point link).
    std::optional<std::span<const std::uint8_t>> address;
    std::optional<std::span<const std::uint8_t>> local;
    std::size_t offset = aligned(sizeof(ifaddrmsg));
    while (offset < payload.size()) {
        auto attribute = structAt<rtattr>(payload, offset);
        if (!attribute) break;
        const std::size_t length = attribute->rta_len;
        if (length < sizeof(rtattr) || length > payload.size() - offset) return std::nullopt;
        auto data = payload.subspan(offset + sizeof(rtattr), length - sizeof(rtattr));
        if (attribute->rta_type == IFA_ADDRESS) address = data;
        if (attribute->rta_type == IFA_LOCAL) local = data;
        offset += std::min(aligned(length), payload.size() - offset);
    }
    auto chosen = local ? local : address;
    if (!chosen || chosen->size() != addressLength) return std::nullopt;
    return RtnetlinkAddressChange{static_cast<std::int32_t>(info->ifa_index), info->ifa_family, info->ifa_prefixlen,
                                  std::vector<std::uint8_t>(chosen->begin(), chosen->end()), removed};
}

}  // namespace

std::vector<RtnetlinkMessage> readRtnetlinkMessages(std::span<const std::uint8_t> datagram) {
    std::vector<RtnetlinkMessage> messages;
    std::size_t offset = 0;
    while (offset < datagram.size()) {
        auto header = structAt<nlmsghdr>(datagram, offset);
        if (!header) break;
        const std::size_t length = header->nlmsg_len;
        if (length < sizeof(nlmsghdr) || length > datagram.size() - offset) break;
        const auto payload = datagram.subspan(offset + sizeof(nlmsghdr), length - sizeof(nlmsghdr));
        switch (header->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
                if (auto link = readLink(payload, header->nlmsg_type == RTM_DELLINK)) messages.emplace_back(*link);
                break;
            case RTM_NEWADDR:
            case RTM_DELADDR:
                if (auto address = readAddress(payload, header->nlmsg_type == RTM_DELADDR)) {
                    messages.emplace_back(std::move(*address));
                }
                break;
            case NLMSG_DONE:
                messages.emplace_back(RtnetlinkDumpDone{header->nlmsg_seq, (header->nlmsg_flags & NLM_F_DUMP_INTR) != 0});
                break;
            case NLMSG_ERROR:
                if (auto error = structAt<std::int32_t>(payload)) {
                    messages.emplace_back(RtnetlinkError{header->nlmsg_seq, *error});
                }
                break;
            default:
                break;
        }
        offset += std::min(aligned(length), datagram.size() - offset);
    }
    return messages;
}

}  // namespace veltrin

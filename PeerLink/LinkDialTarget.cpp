#include "PeerLink/LinkDialTarget.hpp"

#include <asio/error.hpp>
#include <asio/ip/address.hpp>

namespace veltrin {

LinkDialTarget LinkDialTarget::serviceEndpoint(const ServiceEndpoint& endpoint) {
    LinkDialTarget target{endpoint.address.empty() ? endpoint.hostName : endpoint.address, endpoint.port, 0};
    if (endpoint.family == ServiceAddressFamily::ipv6 && endpoint.interfaceIndex > 0) {
        target.scopeID = static_cast<std::uint32_t>(endpoint.interfaceIndex);
    }
    return target;
}

std::optional<asio::ip::tcp::endpoint> LinkDialTarget::numericEndpoint() const {
    std::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    if (address.is_v6()) {
        auto v6 = address.to_v6();
        // Only a link-local address needs (and keeps) the interface it was found on.
        if (scopeID != 0 && v6.scope_id() == 0 && v6.is_link_local()) v6.scope_id(scopeID);
        address = v6;
    }
    return asio::ip::tcp::endpoint(address, port);
}

std::shared_ptr<LinkHostResolution> LinkHostResolution::start(SerialQueue& queue, const LinkDialTarget& target,
                                                              Completion completion) {
    std::shared_ptr<LinkHostResolution> self(new LinkHostResolution(queue));
    self->completion_ = std::move(completion);
    std::weak_ptr<LinkHostResolution> weak = self;
    self->resolver_.async_resolve(
        target.host, std::to_string(target.port), asio::ip::tcp::resolver::numeric_service,
        [weak](const std::error_code& error, asio::ip::tcp::resolver::results_type results) {
            auto resolution = weak.lock();
            if (!resolution || !resolution->completion_) return;
            auto completion = std::move(resolution->completion_);
            resolution->completion_ = nullptr;
            if (error) {
                completion(std::unexpected(error));
            } else if (results.empty()) {
                completion(std::unexpected(std::error_code(asio::error::host_not_found)));
            } else {
                completion(results.begin()->endpoint());
            }
        });
    return self;
}

void LinkHostResolution::cancel() {
    completion_ = nullptr;
    resolver_.cancel();
}

}  // namespace veltrin

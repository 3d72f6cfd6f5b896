#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "PeerLink/HandshakeAttemptConfiguration.hpp"
#include "Toolkit/SerialQueue.hpp"

namespace veltrin {

// Resolves the configuration of one connection attempt under its ticket, off the link
// queue (on a thread of its own, so a provider that takes its time never holds the link
// up), and hands the answer to `deliver` on the link queue.
void lookUpAttemptConfiguration(HandshakeAttemptConfigurationProvider provider,
                                std::shared_ptr<HandshakeAttemptTicket> ticket, std::shared_ptr<SerialQueue> linkQueue,
                                std::function<void(std::optional<HandshakeAttemptConfiguration>)> deliver);

}  // namespace veltrin

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "InputInjectionIPC/InjectorIPCRequest.hpp"
#include "InputInjectionIPC/InjectorIPCResponse.hpp"
#include "InputInjectionIPC/InjectorIPCProtocol.hpp"
#include "Toolkit/RateLimitedLog.hpp"

namespace veltrin {

// The helper's request service as the endpoint sees it. The reply handler may be called inside
// handle() or later from any thread; only its first answer is delivered.
class InjectorIPCRequestHandling {
public:
    virtual ~InjectorIPCRequestHandling() = default;
    virtual void handle(InjectorIPCRequest request, std::function<void(InjectorIPCResponse)> reply) = 0;
    // The same for a request the endpoint decoded from a frame of `frameByteCount` bytes, so a
    // handler that weighs requests by their frame need not encode them again. This one ignores it.
    virtual void handleDecoded(InjectorIPCRequest request, std::size_t frameByteCount,
                               std::function<void(InjectorIPCResponse)> reply) {
        (void)frameByteCount;
        handle(std::move(request), std::move(reply));
    }
    // The current controller holds nothing a newer one would take from it: no session bound, no
    // lease, no request admitted and not yet answered. Asked under the connection authority's lock;
    // never waits long. This one keeps every controller.
    virtual bool controllerHoldsNothing() { return false; }
};

// Which one connection may currently be served and answered. Its recursive lock is held while a
// request is handed to the handler and while an answer is sent, so a revocation waits for a
// running handle() call and an answer given inside handle() still works.
class InjectorIPCConnectionAuthority {
public:
    // Makes `token` active when none is (false otherwise, also for the active token itself).
    bool activate(const std::string& token);
    // Clears the active token if it is `token`.
    void revoke(const std::string& token);

    std::recursive_mutex& lock() { return lock_; }
    // Only under lock().
    bool isActive(const std::string& token) const { return activeToken_ == token; }

private:
    std::recursive_mutex lock_;
    std::optional<std::string> activeToken_;
};

// Delivers at most one reply: the first call takes the reply block, later calls do nothing.
class OnceDataReply {
public:
    explicit OnceDataReply(std::function<void(Bytes)> reply) : reply_(std::move(reply)) {}
    void call(Bytes data);

private:
    std::mutex lock_;
    std::function<void(Bytes)> reply_;
};

// Decodes each request frame, hands the request to the handler while its connection's token is
// the active one, and answers with the encoded response frame at most once; every refusal is an
// empty answer. The template endpoint (no authority, no token) only lends its handler to the
// per-connection endpoints and is never exported.
class InjectorIPCServiceEndpoint final : public InjectorIPCProtocol {
public:
    explicit InjectorIPCServiceEndpoint(std::shared_ptr<InjectorIPCRequestHandling> handler)
        : handler_(std::move(handler)) {}
    InjectorIPCServiceEndpoint(std::shared_ptr<InjectorIPCRequestHandling> handler,
                               std::shared_ptr<InjectorIPCConnectionAuthority> authority, std::string token)
        : handler_(std::move(handler)), connectionAuthority_(std::move(authority)), connectionToken_(std::move(token)) {}

    void performRequest(Bytes request, std::function<void(Bytes)> reply) override;
    // Names the peer and the session in the lines `log` gets for the requests this endpoint refuses.
    void describe(std::string peerAndSession, std::shared_ptr<RateLimitedLog> log) {
        peerAndSession_ = std::move(peerAndSession);
        log_ = std::move(log);
    }

    const std::shared_ptr<InjectorIPCRequestHandling>& handler() const { return handler_; }

private:
    std::shared_ptr<InjectorIPCRequestHandling> handler_;
    std::shared_ptr<InjectorIPCConnectionAuthority> connectionAuthority_;
    std::optional<std::string> connectionToken_;
    std::string peerAndSession_ = "an unnamed controller";
    std::shared_ptr<RateLimitedLog> log_ = RateLimitedLog::sharedStandardError();
};

}  // namespace veltrin

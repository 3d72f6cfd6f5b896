#include "InputInjectionIPC/InjectorIPCServiceEndpoint.hpp"

#include "InputInjectionIPC/InjectorIPCCodec.hpp"

namespace veltrin {

bool InjectorIPCConnectionAuthority::activate(const std::string& token) {
    std::lock_guard lock(lock_);
    if (activeToken_) return false;
    activeToken_ = token;
    return true;
}

void InjectorIPCConnectionAuthority::revoke(const std::string& token) {
    std::lock_guard lock(lock_);
    if (activeToken_ == token) activeToken_.reset();
}

void OnceDataReply::call(Bytes data) {
    std::function<void(Bytes)> reply;
    {
        std::lock_guard lock(lock_);
        reply = std::move(reply_);
        reply_ = nullptr;
    }
    if (reply) reply(std::move(data));
}

void InjectorIPCServiceEndpoint::performRequest(Bytes request, std::function<void(Bytes)> replyBlock) {
    auto decoded = InjectorIPCCodec::decodeRequest(request);
    if (!decoded) {
        log_->write("helper: request refused (a request that does not decode)", peerAndSession_);
        replyBlock(Bytes{});
        return;
    }
    const auto once = std::make_shared<OnceDataReply>(std::move(replyBlock));
    const std::size_t frameByteCount = request.size();
    const std::uint64_t requestID = decoded->requestID();
    const InjectorIPCOperation operation = decoded->request().operation();

    auto encodeAndAnswer = [once, requestID, operation](const InjectorIPCResponse& response) {
        if (response.operation() != operation) {
            once->call(Bytes{});
            return;
        }
        auto frame = InjectorIPCResponseFrame::make(requestID, response);
        auto bytes = frame ? InjectorIPCCodec::encode(*frame) : std::unexpected(frame.error());
        once->call(bytes ? *std::move(bytes) : Bytes{});
    };

    if (!connectionAuthority_ || !connectionToken_) {
        handler_->handleDecoded(decoded->request(), frameByteCount, encodeAndAnswer);
        return;
    }
    auto authority = connectionAuthority_;
    const std::string token = *connectionToken_;
    auto reply = [authority, token, once, encodeAndAnswer](InjectorIPCResponse response) {
        std::lock_guard lock(authority->lock());
        if (!authority->isActive(token)) {
            once->call(Bytes{});
            return;
        }
        encodeAndAnswer(response);
    };
    std::lock_guard lock(authority->lock());
    if (!authority->isActive(token)) {
        log_->write("helper: request refused (a controller no longer admitted)", peerAndSession_);
        once->call(Bytes{});
        return;
    }
    handler_->handleDecoded(decoded->request(), frameByteCount, std::move(reply));
}

}  // namespace veltrin

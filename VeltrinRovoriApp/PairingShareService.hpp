#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRovoriApp/MainTimerScheduling.hpp"
#include "VeltrinRovoriApp/PairingAirDropSession.hpp"
#include "VeltrinRovoriApp/PairingShareError.hpp"
#include "VeltrinRovoriApp/PairingTemporaryExportStoring.hpp"

namespace veltrin {

// Hands the pending invitation on as a file: writes its bytes to a private temporary file,
// offers the file through a session, one share at a time, gives up after 600000 ms, and
// removes the file before the share completes, on every path. Lives on the main executor.
class PairingShareService : public std::enable_shared_from_this<PairingShareService> {
public:
    using Result = std::expected<void, PairingShareError>;
    static constexpr std::size_t maximumPayloadByteCount = 4096;
    static constexpr double timeoutMs = 600000;

    // A share still open loses its file at once.
    ~PairingShareService();
    PairingShareService(const PairingShareService&) = delete;
    PairingShareService& operator=(const PairingShareService&) = delete;

    static std::shared_ptr<PairingShareService> make(MainExecutor& main,
                                                     std::shared_ptr<PairingTemporaryExportStoring> exportStore,
                                                     std::shared_ptr<PairingAirDropSessionCreating> sessionFactory,
                                                     std::shared_ptr<PairingShareTimeoutScheduling> timeoutScheduler);

    // Shares `invitationData` (1 to 4096 bytes); completes with nothing when the file was
    // handed on, else with the error. Start it on the main executor. Cancelling the waiting
    // operation (its cancellation slot) cancels the share; it still completes only after
    // the file is gone.
    template <typename CompletionToken>
    auto share(Bytes invitationData, CompletionToken&& token) {
        return asio::async_initiate<CompletionToken, void(Result)>(
            [self = shared_from_this()](auto handler, Bytes data) {
                using Handler = decltype(handler);
                auto held = std::make_shared<Handler>(std::move(handler));
                auto slot = asio::get_associated_cancellation_slot(*held);
                auto executor = asio::get_associated_executor(*held, MainExecutorAsioAdapter(self->main_));
                auto finish = [held, slot, executor](Result result) mutable {
                    if (slot.is_connected()) slot.clear();
                    asio::post(executor, [held, result]() mutable { std::move (*held)(result); });
                };
                auto id = self->reserve(data);
                if (!id) return finish(std::unexpected(id.error()));
                if (slot.is_connected()) {
                    slot.assign([weak = self->weak_from_this(), main = &self->main_, id = *id](asio::cancellation_type) {
                        main->async([weak, id] {
                            if (auto service = weak.lock()) service->cancel(id);
                        });
                    });
                }
                self->run(*id, std::move(data), std::move(finish));
            },
            token, std::move(invitationData));
    }

    // Cancels the share `operationID`, if it is still running.
    void cancel(const std::string& operationID);

    bool isIdle() const { return !reservationID_ && !activeShare_ && cancelledReservationIDs_.empty(); }

private:
    struct ActiveShare {
        std::string id;
        std::string filePath;
        std::unique_ptr<PairingAirDropSession> session;
        std::unique_ptr<PairingShareTimeoutToken> timeoutToken;
        std::function<void(Result)> continuation;
    };

    PairingShareService(MainExecutor& main, std::shared_ptr<PairingTemporaryExportStoring> exportStore,
                        std::shared_ptr<PairingAirDropSessionCreating> sessionFactory,
                        std::shared_ptr<PairingShareTimeoutScheduling> timeoutScheduler);

    std::expected<std::string, PairingShareError> reserve(const Bytes& data);
    void run(std::string id, Bytes data, std::function<void(Result)> finish);
    asio::awaitable<Result> prepareAndTransfer(std::string id, Bytes data);
    void complete(const std::string& operationID, Result result);

    MainExecutor& main_;
    std::shared_ptr<PairingTemporaryExportStoring> exportStore_;
    std::shared_ptr<PairingAirDropSessionCreating> sessionFactory_;
    std::shared_ptr<PairingShareTimeoutScheduling> timeoutScheduler_;
    std::optional<std::string> reservationID_;
    std::set<std::string> cancelledReservationIDs_;
    std::optional<ActiveShare> activeShare_;
};

}  // namespace veltrin

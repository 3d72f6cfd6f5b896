#include "VeltrinRovoriApp/PairingShareService.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_awaitable.hpp>

#include "Toolkit/Uuid.hpp"

namespace veltrin {

namespace {

PairingShareService::Result shareResultOf(PairingAirDropCompletion completion) {
    switch (completion) {
        case PairingAirDropCompletion::success: return {};
        case PairingAirDropCompletion::failure: return std::unexpected(PairingShareError::sharingFailed);
        case PairingAirDropCompletion::cancelled: return std::unexpected(PairingShareError::cancelled);
    }
    return std::unexpected(PairingShareError::sharingFailed);
}

}  // namespace

std::shared_ptr<PairingShareService> PairingShareService::make(
    MainExecutor& main, std::shared_ptr<PairingTemporaryExportStoring> exportStore,
    std::shared_ptr<PairingAirDropSessionCreating> sessionFactory,
    std::shared_ptr<PairingShareTimeoutScheduling> timeoutScheduler) {
    return std::shared_ptr<PairingShareService>(new PairingShareService(
        main, std::move(exportStore), std::move(sessionFactory), std::move(timeoutScheduler)));
}

PairingShareService::PairingShareService(MainExecutor& main, std::shared_ptr<PairingTemporaryExportStoring> exportStore,
                                         std::shared_ptr<PairingAirDropSessionCreating> sessionFactory,
                                         std::shared_ptr<PairingShareTimeoutScheduling> timeoutScheduler)
    : main_(main),
      exportStore_(std::move(exportStore)),
      sessionFactory_(std::move(sessionFactory)),
      timeoutScheduler_(std::move(timeoutScheduler)) {}

PairingShareService::~PairingShareService() {
    if (activeShare_) exportStore_->removeExportNow(activeShare_->filePath);
}

std::expected<std::string, PairingShareError> PairingShareService::reserve(const Bytes& data) {
    if (data.empty() || data.size() > maximumPayloadByteCount) return std::unexpected(PairingShareError::invalidPayload);
    if (reservationID_ || activeShare_) return std::unexpected(PairingShareError::shareAlreadyInProgress);
    reservationID_ = makeLowercaseUuid();
    return *reservationID_;
}

void PairingShareService::run(std::string id, Bytes data, std::function<void(Result)> finish) {
    asio::co_spawn(
        MainExecutorAsioAdapter(main_), prepareAndTransfer(std::move(id), std::move(data)),
        [finish = std::move(finish)](std::exception_ptr failure, Result result) mutable {
            if (failure) std::rethrow_exception(failure);
            finish(result);
        });
}

auto PairingShareService::prepareAndTransfer(std::string id, Bytes data) -> asio::awaitable<Result> {
    auto self = shared_from_this();
    auto exported = co_await exportStore_->createExport(std::move(data));
    if (!exported) {
        if (cancelledReservationIDs_.erase(id) > 0) co_return std::unexpected(PairingShareError::cancelled);
        if (reservationID_ == id) reservationID_.reset();
        co_return std::unexpected(PairingShareError::exportFailed);
    }
    const bool wasCancelled = cancelledReservationIDs_.erase(id) > 0;
    if (wasCancelled || reservationID_ != id) {
        co_await exportStore_->removeExportBestEffort(*exported);
        co_return std::unexpected(PairingShareError::cancelled);
    }
    auto session = sessionFactory_->makeAirDropSession();
    if (!session) {
        reservationID_.reset();
        co_await exportStore_->removeExportBestEffort(*exported);
        co_return std::unexpected(PairingShareError::airDropUnavailable);
    }
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Result)>(
        [&](auto handler) {
            auto held = std::make_shared<decltype(handler)>(std::move(handler));
            const std::weak_ptr<PairingShareService> weak = weak_from_this();
            auto timeout = timeoutScheduler_->schedule(timeoutMs, [weak, id] {
                if (auto service = weak.lock()) service->complete(id, std::unexpected(PairingShareError::timedOut));
            });
            activeShare_ = ActiveShare{id, *exported, std::move(session), std::move(timeout),
                                       [held](Result result) { std::move (*held)(result); }};
            reservationID_.reset();
            activeShare_->session->startSharing(*exported, [weak, id](PairingAirDropCompletion completion) {
                if (auto service = weak.lock()) service->complete(id, shareResultOf(completion));
            });
            // While the offer is open the service holds this task's continuation: holding the
            // service here too would keep both for ever once its owner lets go. Let go later, on
            // the executor, outside this task.
            main_.async([released = std::move(self)] {});
        },
        asio::use_awaitable);
}

void PairingShareService::complete(const std::string& operationID, Result result) {
    if (!activeShare_ || activeShare_->id != operationID) return;  // late or repeated outcomes
    auto share = std::make_shared<ActiveShare>(std::move(*activeShare_));
    activeShare_.reset();
    if (share->timeoutToken) share->timeoutToken->cancel();
    // The session may be calling us: it is dropped (its offer withdrawn) in the task below.
    asio::co_spawn(
        MainExecutorAsioAdapter(main_),
        [store = exportStore_, share, result]() -> asio::awaitable<void> {
            co_await store->removeExportBestEffort(share->filePath);
            share->session.reset();
            auto continuation = std::move(share->continuation);
            continuation(result);
        },
        asio::detached);
}

void PairingShareService::cancel(const std::string& operationID) {
    if (reservationID_ == operationID) {
        cancelledReservationIDs_.insert(operationID);
        reservationID_.reset();
    }
    if (activeShare_ && activeShare_->id == operationID) complete(operationID, std::unexpected(PairingShareError::cancelled));
}

}  // namespace veltrin

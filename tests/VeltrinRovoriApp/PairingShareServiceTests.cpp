#include "VeltrinRovoriApp/PairingShareService.hpp"

#include <gtest/gtest.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>

#include <set>

#include "Support/AppTestSupport.hpp"
#include "VeltrinRovoriApp/PairingTemporaryExportStoring.hpp"

namespace veltrin {
namespace {

using test_support::Gate;
using test_support::runDueUntil;
using Result = PairingShareService::Result;

// Export files in memory; each export may wait at the gate and may fail.
class FakeExportStore final : public PairingTemporaryExportStoring {
public:
    asio::awaitable<std::expected<std::string, PairingShareError>> createExport(Bytes data) override {
        if (holds) co_await gate.wait();
        if (fails) co_return std::unexpected(PairingShareError::exportFailed);
        const auto path = "/exports/" + makeLowercaseUuid() + ".vtinvite";
        files.insert(path);
        lastData = std::move(data);
        co_return path;
    }
    asio::awaitable<void> removeExportBestEffort(std::string path) override {
        files.erase(path);
        co_return;
    }
    void removeExportNow(const std::string& path) override { files.erase(path); }
    bool holds = false;
    bool fails = false;
    Gate gate;
    std::set<std::string> files;
    Bytes lastData;
};

struct SessionLog {
    int alive = 0;
    std::vector<std::string> offered;
    std::function<void(PairingAirDropCompletion)> completion;
};

class FakeSession final : public PairingAirDropSession {
public:
    explicit FakeSession(std::shared_ptr<SessionLog> log) : log_(std::move(log)) { ++log_->alive; }
    ~FakeSession() override { --log_->alive; }
    void startSharing(const std::string& filePath, std::function<void(PairingAirDropCompletion)> completion) override {
        log_->offered.push_back(filePath);
        log_->completion = std::move(completion);
    }

private:
    std::shared_ptr<SessionLog> log_;
};

class FakeSessionFactory final : public PairingAirDropSessionCreating {
public:
    std::unique_ptr<PairingAirDropSession> makeAirDropSession() override {
        if (!available) return nullptr;
        return std::make_unique<FakeSession>(log);
    }
    bool available = true;
    std::shared_ptr<SessionLog> log = std::make_shared<SessionLog>();
};

struct ShareRig {
    ManualRuntimeScheduler main;
    std::shared_ptr<FakeExportStore> store = std::make_shared<FakeExportStore>();
    std::shared_ptr<FakeSessionFactory> sessions = std::make_shared<FakeSessionFactory>();
    std::shared_ptr<PairingShareService> service =
        PairingShareService::make(main, store, sessions, std::make_shared<TimerPairingShareTimeoutScheduler>(main));
    asio::cancellation_signal signal;

    // Starts a share whose waiting operation `signal` can cancel.
    std::shared_ptr<std::optional<Result>> start(std::size_t size = 100) {
        auto result = std::make_shared<std::optional<Result>>();
        service->share(Bytes(size, 7), asio::bind_cancellation_slot(signal.slot(), [result](Result r) {
                           EXPECT_FALSE(result->has_value()) << "completed twice";
                           *result = r;
                       }));
        return result;
    }
    Result finish(const std::shared_ptr<std::optional<Result>>& result) {
        EXPECT_TRUE(runDueUntil(main, [&] { return result->has_value(); }));
        return result->value_or(std::unexpected(PairingShareError::sharingFailed));
    }
    bool offered() {
        return runDueUntil(main, [&] { return static_cast<bool>(sessions->log->completion); });
    }
    // Everything settled: no file, no session, the service ready for the next share.
    void expectClean() {
        main.runDue();
        EXPECT_TRUE(store->files.empty());
        EXPECT_EQ(sessions->log->alive, 0);
        EXPECT_TRUE(service->isIdle());
    }
};

const Result cancelled = std::unexpected(PairingShareError::cancelled);

TEST(PairingShareService, OutcomesOfTheOffer) {
    const struct {
        PairingAirDropCompletion completion;
        Result result;
    } cases[] = {
        {PairingAirDropCompletion::success, {}},
        {PairingAirDropCompletion::failure, std::unexpected(PairingShareError::sharingFailed)},
        {PairingAirDropCompletion::cancelled, cancelled},
    };
    for (const auto& c : cases) {
        ShareRig rig;
        auto result = rig.start();
        ASSERT_TRUE(rig.offered());
        EXPECT_EQ(rig.store->lastData, Bytes(100, 7));
        EXPECT_EQ(rig.store->files.count(rig.sessions->log->offered.at(0)), 1U);
        rig.sessions->log->completion(c.completion);
        rig.sessions->log->completion(PairingAirDropCompletion::success);  // a repeat is ignored
        EXPECT_EQ(rig.finish(result), c.result);
        rig.expectClean();
    }
}

TEST(PairingShareService, RefusalsBeforeAnyFile) {
    ShareRig rig;
    EXPECT_EQ(rig.finish(rig.start(0)), std::unexpected(PairingShareError::invalidPayload));
    EXPECT_EQ(rig.finish(rig.start(4097)), std::unexpected(PairingShareError::invalidPayload));

    auto first = rig.start(4096);
    ASSERT_TRUE(rig.offered());
    EXPECT_EQ(rig.finish(rig.start()), std::unexpected(PairingShareError::shareAlreadyInProgress));
    EXPECT_FALSE(first->has_value());  // the first goes on
    rig.sessions->log->completion(PairingAirDropCompletion::success);
    EXPECT_EQ(rig.finish(first), Result{});
    rig.expectClean();

    rig.sessions->available = false;
    EXPECT_EQ(rig.finish(rig.start()), std::unexpected(PairingShareError::airDropUnavailable));
    rig.store->fails = true;
    EXPECT_EQ(rig.finish(rig.start()), std::unexpected(PairingShareError::exportFailed));
    rig.expectClean();
}

TEST(PairingShareService, TimeOutThenALateAnswer) {
    ShareRig rig;
    auto result = rig.start();
    ASSERT_TRUE(rig.offered());
    rig.main.advance(599999);
    EXPECT_FALSE(result->has_value());
    rig.main.advance(1);
    EXPECT_EQ(rig.finish(result), std::unexpected(PairingShareError::timedOut));
    rig.expectClean();  // the session is dropped: the dialog closes
    rig.sessions->log->completion(PairingAirDropCompletion::success);
    rig.main.runDue();
    EXPECT_EQ(**result, std::unexpected(PairingShareError::timedOut));
}

TEST(PairingShareService, CancellingTheWaitDuringTheExport) {
    for (const bool exportFails : {false, true}) {
        ShareRig rig;
        rig.store->holds = true;
        rig.store->fails = exportFails;
        auto result = rig.start();
        ASSERT_TRUE(runDueUntil(rig.main, [&] { return rig.store->gate.isWaiting(); }));
        rig.signal.emit(asio::cancellation_type::terminal);
        rig.main.runDue();
        EXPECT_FALSE(result->has_value());  // the export finishes first
        rig.store->gate.open();
        EXPECT_EQ(rig.finish(result), cancelled) << exportFails;
        EXPECT_TRUE(rig.sessions->log->offered.empty());
        rig.expectClean();
    }
}

TEST(PairingShareService, CancellingTheWaitDuringTheOffer) {
    ShareRig rig;
    auto result = rig.start();
    ASSERT_TRUE(rig.offered());
    rig.signal.emit(asio::cancellation_type::terminal);
    EXPECT_EQ(rig.finish(result), cancelled);
    rig.expectClean();
    rig.sessions->log->completion(PairingAirDropCompletion::success);  // late: ignored
    rig.main.advance(600000);
    rig.expectClean();
}

// The waiting coroutine's own cancellation reaches the share.
TEST(PairingShareService, CancellingTheAwaitingCoroutine) {
    ShareRig rig;
    std::optional<Result> result;
    bool ended = false;
    asio::co_spawn(
        MainExecutorAsioAdapter(rig.main),
        [&]() -> asio::awaitable<void> { result = co_await rig.service->share(Bytes(10, 1), asio::use_awaitable); },
        asio::bind_cancellation_slot(rig.signal.slot(), [&](std::exception_ptr) { ended = true; }));
    ASSERT_TRUE(rig.offered());
    rig.signal.emit(asio::cancellation_type::terminal);
    ASSERT_TRUE(runDueUntil(rig.main, [&] { return ended; }));
    EXPECT_EQ(result, cancelled);
    rig.expectClean();
}

}  // namespace
}  // namespace veltrin

namespace veltrin {
namespace {

// The real export folder: after a saved, a cancelled and a timed-out share it is empty.
TEST(PairingShareService, TheExportFolderIsEmptyAfterEveryPath) {
    test_support::TemporaryFolder parent;
    ManualRuntimeScheduler main;
    auto sessions = std::make_shared<FakeSessionFactory>();
    auto service = PairingShareService::make(main, std::make_shared<SystemPairingTemporaryExportStore>(parent.path),
                                             sessions, std::make_shared<TimerPairingShareTimeoutScheduler>(main));
    const auto folder = parent.path / "Veltrin-invitations";
    for (const auto ending : {0, 1, 2}) {
        std::optional<Result> result;
        asio::cancellation_signal signal;
        sessions->log->completion = nullptr;
        service->share(Bytes(64, 3), asio::bind_cancellation_slot(signal.slot(), [&](Result r) { result = r; }));
        ASSERT_TRUE(runDueUntil(main, [&] { return static_cast<bool>(sessions->log->completion); }));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
        if (ending == 0) sessions->log->completion(PairingAirDropCompletion::success);
        if (ending == 1) signal.emit(asio::cancellation_type::terminal);
        if (ending == 2) main.advance(PairingShareService::timeoutMs);
        ASSERT_TRUE(runDueUntil(main, [&] { return result.has_value(); }));
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << ending;
    }
}

// The application ends while the save dialog is open: the service goes, and the file with it.
TEST(PairingShareService, AServiceGoingAwayWithAShareOpenLeavesNoFile) {
    test_support::TemporaryFolder parent;
    ManualRuntimeScheduler main;
    auto sessions = std::make_shared<FakeSessionFactory>();
    auto service = PairingShareService::make(main, std::make_shared<SystemPairingTemporaryExportStore>(parent.path),
                                             sessions, std::make_shared<TimerPairingShareTimeoutScheduler>(main));
    const auto folder = parent.path / "Veltrin-invitations";
    std::optional<Result> result;
    service->share(Bytes(64, 3), [&](Result r) { result = r; });
    ASSERT_TRUE(runDueUntil(main, [&] { return static_cast<bool>(sessions->log->completion); }));
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    const std::weak_ptr<PairingShareService> weak = service;
    service.reset();
    main.runDue();
    EXPECT_TRUE(weak.expired()) << "the open share kept its service alive";
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    EXPECT_EQ(sessions->log->alive, 0);
}

}  // namespace
}  // namespace veltrin

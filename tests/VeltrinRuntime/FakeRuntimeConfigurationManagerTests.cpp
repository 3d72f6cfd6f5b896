// GCC 12 takes Asio's coroutine frames, allocated by the frame's own operator new over
// aligned_alloc and freed by its own operator delete, for a mismatched pair once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "Toolkit/DetachedTaskPool.hpp"
#include "Toolkit/MainExecutorAsioAdapter.hpp"
#include "VeltrinRuntime/ManualRuntimeScheduler.hpp"
#include "VeltrinRuntime/Support/FakeRuntimeConfigurationManager.hpp"
#include "VeltrinRuntime/Support/MainExecutorDriving.hpp"
#include "VeltrinRuntime/Support/RuntimeConfigurationContract.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using test_support::FakeRuntimeConfigurationManager;
using Operation = FakeRuntimeConfigurationManager::Operation;

struct FakeStoreEnvironment {
    static std::optional<std::string> unavailable() { return std::nullopt; }
    static RuntimeConfigurationContractStore make(const std::optional<ActiveConfig>& active,
                                                  const std::optional<OnboardingDraft>& draft) {
        auto fake = std::make_shared<FakeRuntimeConfigurationManager>(peerA());
        fake->setActive(active);
        fake->setDraft(draft);
        return {fake, nullptr};
    }
};

using FakeStoreEnvironments = ::testing::Types<FakeStoreEnvironment>;
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, RuntimeConfigurationContract, FakeStoreEnvironments);

// A gated store call as the runtime makes it: on a detached task, awaited on the manual main
// executor. The held call blocks its pool thread until the test releases the gate; the main
// executor meanwhile runs on, and the result comes back to it.
TEST(FakeRuntimeConfigurationManagerGate, AHeldCallAnswersWhatItsReleaseSays) {
    const ActiveConfig stored = oldActive();
    ActiveConfig movedOn = stored;
    movedOn.cameraID = "camera-moved";
    ActiveConfig answered = stored;
    answered.calibration.reset();
    answered.cameraID = "camera-answered";
    struct Case {
        const char* name;
        std::function<void(FakeRuntimeConfigurationManager&)> release;
        ContractAnswer answer;
        ActiveConfig storedAfter;
    };
    const Case cases[] = {
        {"released: compares with what is stored at the release",
         [&](FakeRuntimeConfigurationManager& fake) {
             fake.setActive(movedOn);
             fake.release(Operation::invalidateActiveCalibration);
         },
         ContractAnswer::refused(RuntimeConfigurationError::activeConfigurationChanged), movedOn},
        {"released with an error",
         [](FakeRuntimeConfigurationManager& fake) {
             fake.releaseFailing(Operation::invalidateActiveCalibration, fileSystemError(EIO));
         },
         ContractAnswer{describe(fileSystemError(EIO)), {}, {}}, stored},
        {"released with a value",
         [&](FakeRuntimeConfigurationManager& fake) {
             fake.releaseAnswering(Operation::invalidateActiveCalibration, answered);
         },
         ContractAnswer::ofActive(answered), stored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualRuntimeScheduler scheduler(1000);
        auto fake = std::make_shared<FakeRuntimeConfigurationManager>(peerA());
        fake->setActive(stored);
        fake->hold(Operation::invalidateActiveCalibration);

        auto result = std::make_shared<std::optional<ContractAnswer>>();
        auto call = [](std::shared_ptr<FakeRuntimeConfigurationManager> manager, ActiveConfig expected,
                       std::shared_ptr<std::optional<ContractAnswer>> out) -> asio::awaitable<void> {
            auto invalidate = [&manager, &expected] { return manager->invalidateActiveCalibration(expected); };
            out->emplace(ContractAnswer::of(co_await runDetached(invalidate)));
        };
        asio::co_spawn(MainExecutorAsioAdapter(scheduler), call(fake, stored, result), asio::detached);
        scheduler.runDue();
        ASSERT_TRUE(fake->waitUntilHeld(Operation::invalidateActiveCalibration));
        scheduler.runDue();
        EXPECT_FALSE(result->has_value()) << "the held call has not answered";

        c.release(*fake);
        ASSERT_TRUE(test_support::runDueUntil(scheduler, [&] { return result->has_value(); }));
        EXPECT_EQ(**result, c.answer);
        EXPECT_EQ(fake->active(), c.storedAfter);

        // The gate is open again: the next call runs against the store.
        EXPECT_EQ(ContractAnswer::of(fake->invalidateActiveCalibration(fake->active().value())).error, std::nullopt);
    }
}

}  // namespace
}  // namespace veltrin

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "VeltrinRuntime/Configuration/FileDraftRepository.hpp"
#include "VeltrinRuntime/Configuration/StoredPeerAuthority.hpp"
#include "VeltrinRuntime/Support/ConfigurationCoordinatorTestStores.hpp"
#include "VeltrinRuntime/Support/HandshakeTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin {
namespace {

using namespace configuration_test;
using namespace handshake_test;

// Handshakes prepare and commit on their own threads while the runtime reserves and
// invalidates tickets and the person edits the configuration: nothing deadlocks, every
// completion is answered once, and a commit only succeeds for the one peer ever pinned.
TEST(StoredAuthorityConcurrency, HandshakesRaceReservationsAndSettings) {
    TemporaryFolder folder;
    auto configs = std::make_shared<FileConfigRepository>(folder.path());
    auto keys = std::make_shared<InMemoryCredentialRepository>();
    auto coordinator = std::make_shared<ConfigurationCoordinator>(
        configs, std::make_shared<FileDraftRepository>(folder.path()), keys,
        std::make_shared<InstallationIdentityStore>(folder.path(), [] { return false; }),
        [] { return std::expected<void, ConfigurationError>{}; });
    ActiveConfig active;
    active.role = RuntimeRole::host;
    active.credentialID = credentialA();
    ASSERT_TRUE(configs->writeActive(active));
    const Bytes key(32, 0x21);
    ASSERT_TRUE(keys->save(key, credentialA()));
    const auto fence = StoredAuthorityFence::make();
    const auto offer = CredentialOffer::stored(CredentialOffer::credentialTag(key));

    std::atomic<bool> stop{false};
    std::atomic<int> answers{0};
    std::atomic<int> requests{0};
    std::vector<std::thread> handshakes;
    for (int t = 0; t < 3; ++t) {
        handshakes.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const auto current = coordinator->loadActiveConfiguration();
                if (!current || !*current) continue;
                auto link = coordinator->makeLinkConfiguration(RuntimeMode::measuring(**current), std::nullopt, peerA(),
                                                               fence->reserve());
                if (!link || !*link) continue;  // a settings change or a reservation won the race
                std::optional<HandshakeAttemptConfiguration> attempt;
                (*link)->attemptConfigurationProvider().resolve([&](auto resolved) { attempt = std::move(resolved); });
                if (!attempt) continue;
                const auto request = requestFor(transcriptFor(peerA(), peerB(), {offer}), peerB());
                requests += 2;
                std::string credentialID;
                attempt->credentialProvider()->prepareCredential(request, [&](auto material) {
                    ++answers;
                    if (material) credentialID = material->credentialID;
                });
                attempt->peerCommitStore()->commit(commitFor(request, credentialA().value()), [&](bool) { ++answers; });
            }
        });
    }
    std::thread runtime([&] {
        while (!stop) {
            fence->reserve().invalidate();
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    std::thread settings([&] {
        for (std::uint16_t port = 0; !stop; ++port) {
            const auto current = coordinator->loadActiveConfiguration();
            if (!current || !*current) continue;
            const PanicShortcutPreference shortcut{static_cast<std::uint16_t>(12 + port % 2), PanicShortcutModifiers{5}};
            (void)coordinator->persistPanicShortcut(shortcut, **current);
        }
    });
    for (auto& thread : handshakes) thread.join();
    stop = true;
    runtime.join();
    settings.join();

    EXPECT_EQ(answers.load(), requests.load());
    const auto pinned = (**configs->loadActive()).expectedPeerID;
    EXPECT_TRUE(!pinned || *pinned == peerB());
}

}  // namespace
}  // namespace veltrin

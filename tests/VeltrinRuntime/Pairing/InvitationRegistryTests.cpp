#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <signal.h>
#include <sys/resource.h>

#include "VeltrinRuntime/Pairing/FileInvitationRegistry.hpp"
#include "VeltrinRuntime/Pairing/InMemoryInvitationRegistry.hpp"
#include "VeltrinRuntime/Support/ConfigurationTestValues.hpp"
#include "VeltrinRuntime/Support/TemporaryFolder.hpp"

namespace veltrin::configuration_test {
namespace {

const UuidBytes idA = *parseUuid("aaaaaaaa-0000-4000-8000-000000000001");
const UuidBytes idB = *parseUuid("bbbbbbbb-0000-4000-8000-000000000002");
const UuidBytes idC = *parseUuid("cccccccc-0000-4000-8000-000000000003");
const DraftID draftB = *DraftID::fromUuidString("d0000000-0000-4000-8000-00000000000b");
const PeerID hostA = peerA();
const PeerID hostB = peerB();

PendingInvitationRecord pending(DraftID draft, PeerID host, std::int64_t created = 1000, std::int64_t expires = 2000) {
    return PendingInvitationRecord{created, expires, std::move(draft), std::move(host)};
}
ConsumedInvitationRecord consumed(std::int64_t at = 1500, CredentialID credential = credentialA()) {
    return ConsumedInvitationRecord{at, peerB(), std::move(credential)};
}
InvitationRegistryRecord record(const UuidBytes& id, InvitationRegistryState state) { return {id, std::move(state)}; }

ConfigurationError registryError(InvitationRegistryError error) { return error; }

struct FileEnv {
    static constexpr bool isFile = true;
    TemporaryFolder folder;
    std::unique_ptr<InvitationRegistry> make() { return std::make_unique<FileInvitationRegistry>(folder.path()); }
};
struct InMemoryEnv {
    static constexpr bool isFile = false;
    std::unique_ptr<InvitationRegistry> make() { return std::make_unique<InMemoryInvitationRegistry>(); }
};

// What both registries do alike.
template <typename Env>
class InvitationRegistryContract : public ::testing::Test {
protected:
    Env env;
    std::unique_ptr<InvitationRegistry> registry = env.make();
};
using Registries = ::testing::Types<FileEnv, InMemoryEnv>;
TYPED_TEST_SUITE(InvitationRegistryContract, Registries);

TYPED_TEST(InvitationRegistryContract, EmptyRegistry) {
    auto& registry = *this->registry;
    EXPECT_EQ(*registry.allRecords(), std::vector<InvitationRegistryRecord>{});
    EXPECT_EQ(*registry.recordFor(idA), std::nullopt);
    EXPECT_EQ(*registry.consume(idA, pending(draftA(), hostA), consumed()), InvitationConsumptionResult::missing);
    EXPECT_EQ(*registry.removePending(idA, std::nullopt), false);
    EXPECT_EQ(*registry.installPending(idA, pending(draftA(), hostA)), std::vector<InvitationRegistryRecord>{});
    EXPECT_EQ(*registry.allRecords(), std::vector{record(idA, pending(draftA(), hostA))});
}

TYPED_TEST(InvitationRegistryContract, DisplacesPendingRecordsOfTheSameDraftOrHostButNeverConsumedOnes) {
    auto& registry = *this->registry;
    ASSERT_TRUE(registry.installPending(idA, pending(draftA(), hostA)));
    ASSERT_TRUE(registry.consume(idA, pending(draftA(), hostA), consumed()));
    ASSERT_TRUE(registry.installPending(idB, pending(draftA(), hostB)));
    // Same draft, other host: displaces B; the consumed A of the same draft and host stays.
    EXPECT_EQ(*registry.installPending(idC, pending(draftA(), hostA)), std::vector{record(idB, pending(draftA(), hostB))});
    // Same host, other draft: displaces C.
    EXPECT_EQ(*registry.installPending(idB, pending(draftB, hostA)), std::vector{record(idC, pending(draftA(), hostA))});
    // The same ID again: replaced, nothing displaced.
    EXPECT_EQ(*registry.installPending(idB, pending(draftB, hostA, 5, 6)), std::vector<InvitationRegistryRecord>{});
    EXPECT_EQ(*registry.allRecords(),
              (std::vector{record(idA, consumed()), record(idB, pending(draftB, hostA, 5, 6))}));
    // Never over a consumed record.
    EXPECT_EQ(registry.installPending(idA, pending(draftB, hostB)).error(),
              registryError(InvitationRegistryError::alreadyConsumed));
    EXPECT_EQ(*registry.recordFor(idA), record(idA, consumed()));
}

TYPED_TEST(InvitationRegistryContract, RefusesMalformedPendingRecords) {
    auto& registry = *this->registry;
    for (const auto& bad : {pending(draftA(), hostA, 10, 10), pending(draftA(), hostA, -1, 10), pending(draftA(), hostA, 10, 9)}) {
        EXPECT_EQ(registry.installPending(idA, bad).error(), registryError(InvitationRegistryError::invalidRecord));
    }
    EXPECT_TRUE(registry.installPending(idA, pending(draftA(), hostA, 0, 1)));
}

// missing; pending equal or different; consumed identical or different.
TYPED_TEST(InvitationRegistryContract, ConsumeMatrix) {
    auto& registry = *this->registry;
    const auto stored = pending(draftA(), hostA);
    ASSERT_TRUE(registry.installPending(idA, stored));
    EXPECT_EQ(*registry.consume(idB, stored, consumed()), InvitationConsumptionResult::missing);
    for (const auto& other : {pending(draftA(), hostA, 1000, 2001), pending(draftA(), hostA, 999, 2000),
                              pending(draftB, hostA), pending(draftA(), hostB)}) {
        EXPECT_EQ(*registry.consume(idA, other, consumed()), InvitationConsumptionResult::conflict);
    }
    EXPECT_EQ(*registry.recordFor(idA), record(idA, stored));
    EXPECT_EQ(*registry.consume(idA, stored, consumed()), InvitationConsumptionResult::consumed);
    EXPECT_EQ(*registry.consume(idA, stored, consumed()), InvitationConsumptionResult::alreadyConsumed);
    EXPECT_EQ(*registry.consume(idA, stored, consumed(1501)), InvitationConsumptionResult::conflict);
    EXPECT_EQ(*registry.consume(idA, stored, consumed(1500, credentialB())), InvitationConsumptionResult::conflict);
    EXPECT_EQ(*registry.recordFor(idA), record(idA, consumed()));
    EXPECT_EQ(registry.consume(idA, stored, consumed(-1)).error(), registryError(InvitationRegistryError::invalidRecord));
}

TYPED_TEST(InvitationRegistryContract, RemovePending) {
    auto& registry = *this->registry;
    ASSERT_TRUE(registry.installPending(idA, pending(draftA(), hostA)));
    ASSERT_TRUE(registry.installPending(idB, pending(draftB, hostB)));
    ASSERT_TRUE(registry.consume(idB, pending(draftB, hostB), consumed()));
    EXPECT_EQ(*registry.removePending(idA, pending(draftA(), hostA, 1000, 2001)), false);
    EXPECT_EQ(*registry.removePending(idB, std::nullopt), false);
    EXPECT_EQ(*registry.removePending(idA, pending(draftA(), hostA)), true);
    EXPECT_EQ(*registry.removePending(idA, std::nullopt), false);
    ASSERT_TRUE(registry.installPending(idA, pending(draftA(), hostA)));
    EXPECT_EQ(*registry.removePending(idA, std::nullopt), true);
    EXPECT_EQ(*registry.allRecords(), std::vector{record(idB, consumed())});
}

// The documented differences, one each.
TYPED_TEST(InvitationRegistryContract, MalformedExpectedRecord) {
    auto& registry = *this->registry;
    const auto malformed = pending(draftA(), hostA, 5, 5);
    const auto result = registry.consume(idA, malformed, consumed());
    if constexpr (TypeParam::isFile) {
        EXPECT_EQ(result.error(), registryError(InvitationRegistryError::invalidRecord));
    } else {
        EXPECT_EQ(*result, InvitationConsumptionResult::missing);
        ASSERT_TRUE(registry.installPending(idA, pending(draftA(), hostA)));
        EXPECT_EQ(*registry.consume(idA, malformed, consumed()), InvitationConsumptionResult::conflict);
    }
}

TYPED_TEST(InvitationRegistryContract, RecordOrder) {
    auto& registry = *this->registry;
    ASSERT_TRUE(registry.installPending(idC, pending(draftA(), hostA)));
    ASSERT_TRUE(registry.installPending(idA, pending(draftB, hostB)));
    const auto ids = [&] {
        std::vector<UuidBytes> out;
        const auto records = registry.allRecords();
        for (const auto& r : *records) out.push_back(r.invitationID);
        return out;
    }();
    // The file sorts by lower-case ID text; memory keeps stored order (appending).
    const std::vector<UuidBytes> expected = TypeParam::isFile ? std::vector{idA, idC} : std::vector{idC, idA};
    EXPECT_EQ(ids, expected);
}

TEST(InMemoryInvitationRegistryTest, HoldsGivenRecordsUncheckedInGivenOrder) {
    const std::vector given = {record(idB, pending(draftA(), hostA, 7, 7)), record(idB, consumed(-5)), record(idA, consumed())};
    InMemoryInvitationRegistry registry(given);
    EXPECT_EQ(*registry.allRecords(), given);
    EXPECT_EQ(*registry.recordFor(idB), given[0]);
}

class FileInvitationRegistryTest : public ::testing::Test {
protected:
    std::filesystem::path file() const { return folder / "invitations.json"; }
    TemporaryFolder folder;
    FileInvitationRegistry registry{folder.path()};
};

TEST_F(FileInvitationRegistryTest, SaveSortsAndWritesUpperCaseIDs) {
    writeFile(file(),
              R"({"schemaVersion":1,"records":[)"
              R"({"invitationID":"cccccccc-0000-4000-8000-000000000003","state":{"kind":"consumed","consumed":{"consumedAtUnixMs":1500,"peerID":{"value":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE"},"credentialID":"C0000000-0000-4000-8000-00000000000A"},"pending":7}},)"
              R"({"invitationID":"AAAAAAAA-0000-4000-8000-000000000001","extra":true,"state":{"kind":"pending","pending":{"createdAtUnixMs":1000,"expiresAtUnixMs":2000,"draftID":"d0000000-0000-4000-8000-00000000000a","hostPeerID":{"value":"11111111-2222-4333-8444-555555555555"}}}}]})");
    EXPECT_EQ(*registry.allRecords(), (std::vector{record(idA, pending(draftA(), hostA)), record(idC, consumed())}));
    ASSERT_TRUE(registry.installPending(idB, pending(draftB, hostB, 0, 1)));
    EXPECT_EQ(readFile(file()),
              R"({"records":[)"
              R"({"invitationID":"AAAAAAAA-0000-4000-8000-000000000001","state":{"kind":"pending","pending":{"createdAtUnixMs":1000,"draftID":"d0000000-0000-4000-8000-00000000000a","expiresAtUnixMs":2000,"hostPeerID":{"value":"11111111-2222-4333-8444-555555555555"}}}},)"
              R"({"invitationID":"BBBBBBBB-0000-4000-8000-000000000002","state":{"kind":"pending","pending":{"createdAtUnixMs":0,"draftID":"d0000000-0000-4000-8000-00000000000b","expiresAtUnixMs":1,"hostPeerID":{"value":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}}}},)"
              R"({"invitationID":"CCCCCCCC-0000-4000-8000-000000000003","state":{"consumed":{"consumedAtUnixMs":1500,"credentialID":"c0000000-0000-4000-8000-00000000000a","peerID":{"value":"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee"}},"kind":"consumed"}}],"schemaVersion":1})");
}

// Files that cannot be used fail every operation the same way and stay byte for byte.
TEST_F(FileInvitationRegistryTest, UnusableFilesFailEveryOperationAndStayUntouched) {
    const std::string pendingA =
        R"({"kind":"pending","pending":{"createdAtUnixMs":1000,"expiresAtUnixMs":2000,"draftID":"d0000000-0000-4000-8000-00000000000a","hostPeerID":{"value":"11111111-2222-4333-8444-555555555555"}}})";
    const auto file = [](const std::string& records, int schema = 1) {
        return R"({"schemaVersion":)" + std::to_string(schema) + R"(,"records":[)" + records + "]}";
    };
    const auto entry = [](const std::string& id, const std::string& state) {
        return R"({"invitationID":")" + id + R"(","state":)" + state + "}";
    };
    struct Case {
        std::string name;
        std::string text;
        InvitationRegistryError error;
    };
    const std::vector<Case> cases = {
        {"schema 2", file("", 2), InvitationRegistryError::corrupted},
        {"not JSON", "{", InvitationRegistryError::corrupted},
        {"no records", R"({"schemaVersion":1})", InvitationRegistryError::corrupted},
        {"IDs differing only in case",
         file(entry("aaaaaaaa-0000-4000-8000-000000000001", pendingA) + "," +
              entry("AAAAAAAA-0000-4000-8000-000000000001", pendingA)),
         InvitationRegistryError::corrupted},
        {"unknown kind", file(entry("aaaaaaaa-0000-4000-8000-000000000001", R"({"kind":"expired","expired":{}})")),
         InvitationRegistryError::corrupted},
        {"payload of the other kind only",
         file(entry("aaaaaaaa-0000-4000-8000-000000000001",
                    R"({"kind":"consumed","pending":{"createdAtUnixMs":1,"expiresAtUnixMs":2,"draftID":"d0000000-0000-4000-8000-00000000000a","hostPeerID":{"value":"11111111-2222-4333-8444-555555555555"}}})")),
         InvitationRegistryError::corrupted},
        {"ID that is no UUID", file(entry("aaaaaaaa", pendingA)), InvitationRegistryError::corrupted},
        {"time as a float",
         file(entry("aaaaaaaa-0000-4000-8000-000000000001",
                    R"({"kind":"consumed","consumed":{"consumedAtUnixMs":1.5,"peerID":{"value":"11111111-2222-4333-8444-555555555555"},"credentialID":"c0000000-0000-4000-8000-00000000000a"}})")),
         InvitationRegistryError::corrupted},
        {"negative consumed time",
         file(entry("aaaaaaaa-0000-4000-8000-000000000001",
                    R"({"kind":"consumed","consumed":{"consumedAtUnixMs":-1,"peerID":{"value":"11111111-2222-4333-8444-555555555555"},"credentialID":"c0000000-0000-4000-8000-00000000000a"}})")),
         InvitationRegistryError::invalidRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(this->file(), c.text);
        const auto expected = registryError(c.error);
        EXPECT_EQ(registry.allRecords().error(), expected);
        EXPECT_EQ(registry.recordFor(idA).error(), expected);
        EXPECT_EQ(registry.installPending(idB, pending(draftB, hostB)).error(), expected);
        EXPECT_EQ(registry.consume(idA, pending(draftA(), hostA), consumed()).error(), expected);
        EXPECT_EQ(registry.removePending(idA, std::nullopt).error(), expected);
        EXPECT_EQ(readFile(this->file()), c.text);
    }
}

// Offered records that are not well formed are refused before the file is read.
TEST_F(FileInvitationRegistryTest, MalformedOfferedRecordsFailBeforeReading) {
    writeFile(file(), "not JSON");
    EXPECT_EQ(registry.installPending(idA, pending(draftA(), hostA, 3, 2)).error(),
              registryError(InvitationRegistryError::invalidRecord));
    EXPECT_EQ(registry.consume(idA, pending(draftA(), hostA, 3, 2), consumed()).error(),
              registryError(InvitationRegistryError::invalidRecord));
    EXPECT_EQ(registry.consume(idA, pending(draftA(), hostA), consumed(-1)).error(),
              registryError(InvitationRegistryError::invalidRecord));
}

TEST_F(FileInvitationRegistryTest, AFailedSaveHasNoEffect) {
    ASSERT_TRUE(registry.installPending(idA, pending(draftA(), hostA)));
    const std::string before = readFile(file());
    rlimit saved{};
    ::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto failed = registry.consume(idA, pending(draftA(), hostA), consumed());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(failed.error(), fileSystemError(EFBIG));
    EXPECT_EQ(readFile(file()), before);
    EXPECT_EQ(*registry.recordFor(idA), record(idA, pending(draftA(), hostA)));
}

}  // namespace
}  // namespace veltrin::configuration_test

namespace veltrin::configuration_test {
namespace {

// Each check and the write after it run as one unit: installs from several threads on one
// registry object lose nothing.
TEST(FileInvitationRegistryConcurrencyTest, ConcurrentInstallsLoseNoRecord) {
    TemporaryFolder folder;
    FileInvitationRegistry registry(folder.path());
    constexpr int threads = 4;
    constexpr int perThread = 8;
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                const auto id = *parseUuid(makeLowercaseUuid());
                if (!registry.installPending(id, pending(DraftID::random(), PeerID::random()))) ++failures;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(registry.allRecords()->size(), static_cast<std::size_t>(threads * perThread));
}

}  // namespace
}  // namespace veltrin::configuration_test

#pragma once

// The behaviour every credential and bootstrap-secret repository shares, as typed tests that
// each implementation's test file instantiates with an environment type:
//   struct Env {
//     // Why this environment cannot run here, or nothing.
//     static std::optional<std::string> unavailable();
//     static std::unique_ptr<CredentialRepository> credentials(const std::string& service);
//     static std::unique_ptr<BootstrapSecretRepository> bootstrapSecrets(const std::string& service);
//     // The generic-password store under the keychain repositories, or nullptr for the
//     // in-memory repositories (which hold no raw accounts).
//     static GenericPasswordStore* rawStore();
//   };
// SecretListingContract is only for environments with a raw store. Every test uses a
// service of its own, so a shared keyring keeps tests apart.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "Toolkit/Bytes.hpp"
#include "Toolkit/Uuid.hpp"
#include "VeltrinRuntime/Configuration/CredentialRepository.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"
#include "VeltrinRuntime/Pairing/BootstrapSecretRepository.hpp"

namespace veltrin::configuration_test {

inline Bytes secretBytes(std::uint8_t fill, std::size_t size = 32) { return Bytes(size, fill); }

inline std::optional<Bytes> bytesOf(const std::optional<SecretBytes>& secret) {
    if (!secret) return std::nullopt;
    return Bytes(secret->view().begin(), secret->view().end());
}

inline std::string testService() { return "com.veltrin.rovori.tests." + makeLowercaseUuid(); }

template <typename Env>
class SecretRepositoryContract : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto why = Env::unavailable()) {
            if (why->starts_with("FAILED")) {
                FAIL() << *why;
            } else {
                GTEST_SKIP() << *why;
            }
        }
        service = testService();
        credentials = Env::credentials(service);
        bootstrapSecrets = Env::bootstrapSecrets(service);
    }

    std::string service;
    std::unique_ptr<CredentialRepository> credentials;
    std::unique_ptr<BootstrapSecretRepository> bootstrapSecrets;
};

TYPED_TEST_SUITE_P(SecretRepositoryContract);

TYPED_TEST_P(SecretRepositoryContract, CredentialSaveReplaceLoadDeleteAndList) {
    const auto id = *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000a");
    const auto other = *CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000b");
    ASSERT_EQ(this->credentials->allCredentialIDs(), std::unordered_set<CredentialID>{});
    ASSERT_EQ(bytesOf(*this->credentials->load(id)), std::nullopt);
    ASSERT_TRUE(this->credentials->remove(id));

    ASSERT_TRUE(this->credentials->save(secretBytes(1), id));
    ASSERT_TRUE(this->credentials->save(secretBytes(2, 5), id));
    ASSERT_TRUE(this->credentials->save(secretBytes(3), other));
    EXPECT_EQ(bytesOf(*this->credentials->load(id)), secretBytes(2, 5));
    EXPECT_EQ(this->credentials->allCredentialIDs(), (std::unordered_set<CredentialID>{id, other}));
    if (auto* raw = TypeParam::rawStore()) {
        auto accounts = raw->accounts(this->service);
        ASSERT_TRUE(accounts);
        EXPECT_EQ(std::multiset<std::string>(accounts->begin(), accounts->end()),
                  (std::multiset<std::string>{"pairing-psk/" + id.value(), "pairing-psk/" + other.value()}));
    }

    ASSERT_TRUE(this->credentials->remove(id));
    ASSERT_TRUE(this->credentials->remove(id));
    EXPECT_EQ(bytesOf(*this->credentials->load(id)), std::nullopt);
    EXPECT_EQ(this->credentials->allCredentialIDs(), std::unordered_set<CredentialID>{other});
}

TYPED_TEST_P(SecretRepositoryContract, BootstrapSecretSaveReplaceLoadDeleteAndList) {
    const auto id = *parseUuid("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    const auto other = *parseUuid("ffffffff-0000-4000-8000-000000000001");
    ASSERT_EQ(this->bootstrapSecrets->allInvitationIDs(), std::set<UuidBytes>{});
    ASSERT_EQ(bytesOf(*this->bootstrapSecrets->load(id)), std::nullopt);
    ASSERT_TRUE(this->bootstrapSecrets->remove(id));

    ASSERT_TRUE(this->bootstrapSecrets->save(secretBytes(1), id));
    ASSERT_TRUE(this->bootstrapSecrets->save(secretBytes(9), id));
    ASSERT_TRUE(this->bootstrapSecrets->save(secretBytes(4), other));
    EXPECT_EQ(bytesOf(*this->bootstrapSecrets->load(id)), secretBytes(9));
    EXPECT_EQ(this->bootstrapSecrets->allInvitationIDs(), (std::set<UuidBytes>{id, other}));
    if (auto* raw = TypeParam::rawStore()) {
        auto accounts = raw->accounts(this->service);
        ASSERT_TRUE(accounts);
        EXPECT_EQ(std::multiset<std::string>(accounts->begin(), accounts->end()),
                  (std::multiset<std::string>{"invitation/" + formatUuid(id), "invitation/" + formatUuid(other)}));
    }

    ASSERT_TRUE(this->bootstrapSecrets->remove(id));
    EXPECT_EQ(bytesOf(*this->bootstrapSecrets->load(id)), std::nullopt);
    EXPECT_EQ(this->bootstrapSecrets->allInvitationIDs(), std::set<UuidBytes>{other});
}

REGISTER_TYPED_TEST_SUITE_P(SecretRepositoryContract, CredentialSaveReplaceLoadDeleteAndList,
                            BootstrapSecretSaveReplaceLoadDeleteAndList);

// The keychain repositories over a generic-password store (an environment whose rawStore()
// is not nullptr).
template <typename Env>
class SecretListingContract : public SecretRepositoryContract<Env> {};

TYPED_TEST_SUITE_P(SecretListingContract);

// Accounts written by others (the older single item, foreign prefixes, damaged IDs, an
// upper-case ID) and items of other services: what each listing takes and leaves.
TYPED_TEST_P(SecretListingContract, ListingsTakeOnlyTheirOwnAccounts) {
    auto* raw = TypeParam::rawStore();
    ASSERT_NE(raw, nullptr);
    const std::string upper = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
    const std::string lower = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    const std::string lowerInvitation = "ffffffff-0000-4000-8000-000000000001";
    for (const std::string& account : std::vector<std::string>{"pairing-psk", "pairing-psk/" + upper, "pairing-psk/not-a-uuid", "pairing-psk/{" + lower + "}",
          "invitation/" + upper, "invitation/" + lowerInvitation, "invitation/" + lowerInvitation + " ",
          "other/" + lower}) {
        ASSERT_TRUE(raw->store(this->service, account, secretBytes(7), {}));
    }
    const std::string otherService = testService();
    ASSERT_TRUE(raw->store(otherService, "pairing-psk/c0000000-0000-4000-8000-00000000000c", secretBytes(8), {}));
    ASSERT_TRUE(raw->store(otherService, "invitation/c0000000-0000-4000-8000-00000000000c", secretBytes(8), {}));

    EXPECT_EQ(this->credentials->allCredentialIDs(),
              std::unordered_set<CredentialID>{*CredentialID::fromUuidString(lower)});
    EXPECT_EQ(this->bootstrapSecrets->allInvitationIDs(), std::set<UuidBytes>{*parseUuid(lowerInvitation)});
    EXPECT_EQ(bytesOf(*this->credentials->load(*CredentialID::fromUuidString("c0000000-0000-4000-8000-00000000000c"))),
              std::nullopt);
    ASSERT_TRUE(raw->remove(otherService, "pairing-psk/c0000000-0000-4000-8000-00000000000c"));
    ASSERT_TRUE(raw->remove(otherService, "invitation/c0000000-0000-4000-8000-00000000000c"));
}

REGISTER_TYPED_TEST_SUITE_P(SecretListingContract, ListingsTakeOnlyTheirOwnAccounts);

}  // namespace veltrin::configuration_test

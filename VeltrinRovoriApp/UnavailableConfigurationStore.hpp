#pragma once

#include "VeltrinRuntime/RuntimeConfigurationManaging.hpp"

namespace veltrin {

// The configuration store of a process whose stores could not be made (no home folder):
// every operation fails with the error that prevented them.
class UnavailableConfigurationStore final : public RuntimeConfigurationManaging {
public:
    explicit UnavailableConfigurationStore(ConfigurationError error) : error_(std::move(error)) {}

    Result<std::optional<ActiveConfig>> loadActiveConfiguration() const override { return fail(); }
    Result<std::optional<OnboardingDraft>> loadOnboardingDraftConfiguration() const override { return fail(); }
    Result<OnboardingDraft> beginOnboardingDraft() override { return fail(); }
    Result<OnboardingDraft> saveUpdatedDraft(const OnboardingDraft&, const OnboardingDraft&) override {
        return fail();
    }
    Result<OnboardingCancellationResult> cancelOnboarding() override { return fail(); }
    Result<ActiveConfig> installActiveCalibration(const std::optional<std::string>&, const GazeCalibration&,
                                                  const ActiveConfig&) override {
        return fail();
    }
    Result<RuntimeLinkConfiguration> makeStoredLinkConfiguration(const ActiveConfig&, const PeerID&,
                                                                 const StoredAuthorityTicket&) override {
        return fail();
    }
    Result<ForgetLocalPairingResult> forgetLocalPairing() override { return fail(); }

private:
    std::unexpected<ConfigurationError> fail() const { return std::unexpected(error_); }

    ConfigurationError error_;
};

}  // namespace veltrin

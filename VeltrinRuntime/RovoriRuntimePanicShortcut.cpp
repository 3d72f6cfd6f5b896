#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "VeltrinRuntime/RovoriRuntimeCore.hpp"

#include "VeltrinRuntime/Input/HostInputRouter.hpp"

namespace veltrin {

std::optional<PanicShortcut> RovoriRuntimeCore::panicShortcut(const PanicShortcutPreference& preference) {
    // A key code in 0...127, a modifier set within 15 and at least two modifiers, each
    // modifier bit mapped to its input flag.
    auto shortcut = PanicShortcut::make(preference);
    if (!shortcut) return std::nullopt;
    return *shortcut;
}

PanicShortcut RovoriRuntimeCore::routerPanicShortcut(const PanicShortcutPreference& preference) {
    return panicShortcut(preference).value_or(PanicShortcut::recommended());
}

// Validates the preference, stores it in the active configuration off the main executor,
// and hands it to the live router without restarting the tap or the link. Every refusal is
// an error value; nothing is published on a refusal.
asio::awaitable<std::expected<void, ManualInputControlError>> RovoriRuntimeCore::updatePanicShortcut(
    PanicShortcutPreference preference) {
    auto self = shared_from_this();
    if (role != RuntimeRole::host) co_return std::unexpected(ManualInputControlError::hostOnly);
    const std::optional<PanicShortcut> shortcut = panicShortcut(preference);
    if (!shortcut) co_return std::unexpected(ManualInputControlError::invalidPanicShortcut);

    const auto modeCase = mode_.kind();
    if (modeCase == RuntimeMode::Case::stopping || configurationMutationInFlight || !activeConfig ||
        modeCase == RuntimeMode::Case::onboarding || modeCase == RuntimeMode::Case::calibrating) {
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }
    if (const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value);
        measuring && measuring->config != *activeConfig) {
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }
    const ActiveConfig expected = *activeConfig;

    configurationMutationInFlight = true;
    // The closure borrows this frame's locals, which outlive the await; g++ 12 may destroy an
    // owning closure built for a co_await twice.
    const std::shared_ptr<RuntimeConfigurationManaging> manager = configurationManager;
    RuntimeConfigurationManaging::Result<ActiveConfig> stored =
        co_await runDetached([&] { return manager->persistPanicShortcut(preference, expected); });
    if (!stored) {
        configurationMutationInFlight = false;
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }
    const ActiveConfig durable = std::move(*stored);

    // Nothing may have moved while the store worked.
    const auto isExpectedOrDurable = [&](const ActiveConfig& config) { return config == expected || config == durable; };
    bool adopted = false;
    if (mode_.kind() != RuntimeMode::Case::stopping && activeConfig && isExpectedOrDurable(*activeConfig)) {
        if (const auto* measuring = std::get_if<RuntimeMode::Measuring>(&mode_.value)) {
            if (isExpectedOrDurable(measuring->config)) {
                activeConfig = durable;
                mode_ = RuntimeMode::measuring(durable);
                adopted = true;
            }
        } else if (const auto* paused = std::get_if<RuntimeMode::Paused>(&mode_.value)) {
            const PauseContext context = paused->context;
            activeConfig = durable;
            mode_ = RuntimeMode::paused(context);
            adopted = true;
        }
    }
    if (!adopted) {
        configurationMutationInFlight = false;
        co_return std::unexpected(ManualInputControlError::configurationChanged);
    }

    if (inputHotPath && hostInputRouter) hostInputRouter->updatePanicShortcut(*shortcut);
    publishSnapshot();
    configurationMutationInFlight = false;
    co_return std::expected<void, ManualInputControlError>{};
}

}  // namespace veltrin

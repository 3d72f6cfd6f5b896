#pragma once

#include <expected>
#include <memory>
#include <optional>

#include "Programs/VeltrinRovoriApp/LiveCameraSources.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRovoriApp/AppComposition.hpp"
#include "VeltrinRuntime/Configuration/GenericPasswordStore.hpp"

namespace veltrin {

// The composition root's Linux pieces, made on the main executor (Qt's, in the windowed
// application):
// - the bootstrap given (made and prepared beforehand off the main executor), or, when
//   `bootstrap` is none, one over the configuration folder and the Secret Service (`secrets`
//   replaces it), or the error that kept it from being made (no home: the application degrades);
// - the runtime's live services (`liveRuntimeDependencies`) over `camera`, with the journal
//   in the configuration folder;
// - the X server's screens for the layout reader, the calibration marker's Qt panels (put on
//   every desktop), Qt's screen-change notifications (these need the running
//   QGuiApplication), and the sound theme's decision sound.
// The desktop services are left to the composition's system forms.
AppCompositionPieces liveAppCompositionPieces(
    MainExecutor& mainExecutor, std::shared_ptr<const LiveCameraSources> camera,
    std::shared_ptr<GenericPasswordStore> secrets = nullptr,
    std::optional<std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError>> bootstrap = std::nullopt);

// The production bootstrap (`makeLiveRuntimeBootstrap`) as the composition takes it.
std::expected<std::shared_ptr<RuntimeBootstrap>, ConfigurationError> makeSharedLiveRuntimeBootstrap();

}  // namespace veltrin

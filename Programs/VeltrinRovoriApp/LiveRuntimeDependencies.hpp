#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "InputInjectionIPC/InjectorIPCClientConnection.hpp"
#include "Platform/Systemd/SystemdHelperRegistrationBackend.hpp"
#include "Programs/VeltrinRovoriApp/LiveCameraSources.hpp"
#include "Toolkit/MainExecutor.hpp"
#include "VeltrinRuntime/RuntimeDependencies.hpp"

namespace veltrin {

// The production dependencies, built once by the composition root after the bootstrap is made
// and before it prepares. `registration` and `injectorClient` absent: both are made here
// (the client only when this program carries an executable identity with a team). The
// bootstrap's configuration coordinator is the persister; control activation needs both a
// client and a persister. The scheduler, the screen-lock monitor and the camera's
// main-thread executor run on `mainExecutor`, which must outlive the record. `camera` is the
// cameras and the loaded face analysis. `connectionFactory` absent: the helper's socket in
// this user's runtime folder.
RuntimeDependencies liveRuntimeDependencies(
    MainExecutor& mainExecutor, const std::filesystem::path& journalURL,
    std::shared_ptr<const LiveCameraSources> camera,
    std::shared_ptr<HelperRegistrationService> registration, std::shared_ptr<InjectorClient> injectorClient,
    std::shared_ptr<InputModePersisting> inputModePersister, std::function<bool()> canReplaceUnreachableHelper,
    std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory = nullptr);

// The injector client over the helper's socket with this program's own identity, or none
// when the program carries no team (its error is dropped).
std::shared_ptr<InjectorClient> makeLiveInjectorClient(
    std::shared_ptr<InjectorIPCClientConnectionFactory> connectionFactory = nullptr);

// The helper's registration with the user's service manager (5 s unregistration time-out),
// over `backend` (absent: one made here).
std::shared_ptr<HelperRegistrationService> makeLiveHelperRegistrationService(
    std::shared_ptr<SystemdHelperRegistrationBackend> backend = nullptr);
// The user manager's backend for this user's helper, beside this application.
std::shared_ptr<SystemdHelperRegistrationBackend> makeLiveHelperRegistrationBackend();

}  // namespace veltrin

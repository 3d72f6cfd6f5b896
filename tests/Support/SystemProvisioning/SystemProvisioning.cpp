#include "Support/SystemProvisioning/SystemProvisioning.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "PeerLink/CredentialRequest.hpp"
#include "PeerLink/HandshakeTranscript.hpp"
#include "PeerLink/HelloV2.hpp"
#include "Programs/VeltrinRovoriApp/LiveRuntimeBootstrap.hpp"
#include "Programs/VeltrinRovoriApp/RecordedCameraSetting.hpp"
#include "Toolkit/Base64.hpp"
#include "Toolkit/Crypto.hpp"
#include "VeltrinRovoriApp/PrivateFileWriter.hpp"
#include "VeltrinRuntime/Configuration/StoredAuthorityFence.hpp"
#include "VeltrinRuntime/Permissions/InputControlPreparationRequest.hpp"
#include "VeltrinRuntime/Pairing/PairingInvitationCodec.hpp"

namespace veltrin::system_provisioning {

namespace {

constexpr std::uintmax_t kMaximumHandshakeFileBytes = 4096;

std::unexpected<std::string> failure(std::string what) { return std::unexpected(std::move(what)); }

std::unexpected<std::string> failure(const std::string& what, const ConfigurationError& error) {
    return failure(what + ": " + veltrin::describe(error));
}

std::string describeFailure(const RuntimeBootstrapFailure& failure) {
    if (const auto* own = std::get_if<RuntimeBootstrapError>(&failure)) {
        return *own == RuntimeBootstrapError::activeCredentialUnavailable ? "activeCredentialUnavailable"
                                                                          : "draftInvalid";
    }
    return veltrin::describe(std::get<ConfigurationError>(failure));
}

// A computer's stores after the runtime's own start-up preparation.
struct Opened {
    std::unique_ptr<RuntimeBootstrap> bootstrap;
    RuntimeBootstrapResult prepared;
    std::shared_ptr<ConfigurationCoordinator> configuration;
    std::shared_ptr<PairingCoordinator> pairing;
};

Result<Opened> open(const Computer& computer) {
    auto made = makeLiveRuntimeBootstrap(computer.secrets, computer.folder);
    if (!made) return failure("the stores cannot be made", made.error());
    std::unique_ptr<RuntimeBootstrap> bootstrap = std::move(*made);
    auto prepared = bootstrap->prepare(false);
    if (!prepared) return failure("start-up preparation failed: " + describeFailure(prepared.error()));
    auto pairing = bootstrap->preparedPairingCoordinator();
    if (!pairing) return failure("no pairing coordinator");
    auto configuration = bootstrap->configurationCoordinator();
    return Opened{std::move(bootstrap), std::move(*prepared), std::move(configuration), std::move(*pairing)};
}

Result<Opened> openUnconfigured(const Computer& computer) {
    auto opened = open(computer);
    if (!opened) return opened;
    // Start-up begins a fresh draft in an empty folder: one with a role is an earlier set-up.
    const auto& draft = opened->prepared.draft;
    if (opened->prepared.activeConfig || (draft && (draft->role || draft->pairing)))
        return failure("the configuration folder " + computer.folder.string() + " is already set up");
    return opened;
}

// One draft edit, as the wizard makes it: the change applied to the draft last seen.
template <typename Change>
Result<OnboardingDraft> edit(ConfigurationCoordinator& configuration, const OnboardingDraft& current, Change&& change,
                             const char* what) {
    OnboardingDraft updated = current;
    change(updated);
    auto saved = configuration.saveUpdatedDraft(updated, current);
    if (!saved) return failure(std::string("the draft's ") + what + " was refused", saved.error());
    return std::move(*saved);
}

// Role first (a role change resets the pairing), then the pairing, which `pair` makes.
template <typename Pair>
Result<OnboardingDraft> beginDraft(Opened& opened, RuntimeRole role, Pair&& pair) {
    auto& configuration = *opened.configuration;
    auto draft = configuration.beginOnboardingDraft();
    if (!draft) return failure("onboarding cannot begin", draft.error());
    auto withRole = edit(configuration, *draft, [role](OnboardingDraft& d) { d.role = role; }, "role");
    if (!withRole) return withRole;
    return pair(*withRole);
}

// The camera, then its calibration and the input permission's onboarding, as the wizard's later
// steps store them.
Result<OnboardingDraft> chooseCameraAndCalibrate(ConfigurationCoordinator& configuration, const OnboardingDraft& draft,
                                                 const CalibrationLayout& layout) {
    auto withCamera = edit(
        configuration, draft, [](OnboardingDraft& d) { d.cameraID = std::string(kRecordedCameraID); }, "camera");
    if (!withCamera) return withCamera;
    return edit(
        configuration, *withCamera,
        [&layout](OnboardingDraft& d) {
            d.calibration = provisionedCalibration(layout);
            d.calibrationNeedsRestart = false;
            d.inputPermissionOnboardingVersion = OnboardingDraft::currentInputPermissionOnboardingVersion;
        },
        "calibration");
}

// This computer's side of a handshake between `local` and `remote`: the credential of the offer
// the transcript selects, prepared and committed through the pairing's link configuration.
Result<void> runHandshakeSide(Opened& opened, const HelloV2& local, const HelloV2& remote) {
    const auto transcript = HandshakeTranscript::validate(local, remote);
    if (!transcript) return failure("the hellos do not make a handshake");
    const auto offer = transcript->selectOffer();
    if (!offer) return failure("the hellos share no credential offer");
    auto link = opened.pairing->makeLinkConfiguration(StoredAuthorityFence::make()->reserve());
    if (!link) return failure("no pairing link configuration", link.error());
    const CredentialRequest request{1, *transcript, *offer, remote.peerID};
    std::optional<std::expected<CredentialMaterial, LinkFailure>> prepared;
    link->credentialProvider()->prepareCredential(request, [&](auto material) { prepared.emplace(std::move(material)); });
    if (!prepared || !*prepared) return failure("the pair key could not be prepared");
    std::optional<bool> committed;
    link->peerCommitStore()->commit(
        AuthenticatedPeerCommit{remote.peerID, *offer, (*prepared)->credentialID, transcript->sessionID(*offer)},
        [&](bool ok) { committed = ok; });
    if (committed != true) return failure("the authenticated peer could not be committed");
    return {};
}

// The onboarding's end in control mode, as the ready step commits it.
Result<ActiveConfig> commitInControl(ConfigurationCoordinator& configuration) {
    const auto draft = configuration.loadDraft();
    if (!draft) return failure("the draft cannot be read", draft.error());
    if (!*draft) return failure("no draft to commit");
    auto committed = configuration.persistControlModeSynchronously(InputControlPreparationRequest::draft(**draft));
    if (!committed) return failure("the configuration could not be committed", committed.error());
    return std::move(*committed);
}

Result<std::string> readSmallFile(const std::filesystem::path& path, std::uintmax_t limit) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return failure(path.string() + " is not a file");
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > limit) return failure(path.string() + " is too large or unreadable");
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return failure(path.string() + " cannot be read");
    return text;
}

Result<void> writeFile(const std::filesystem::path& path, std::string_view text) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const int error = writePrivateFile(path.string(), bytes); error != 0)
        return failure(path.string() + " cannot be written: " + std::generic_category().message(error));
    return {};
}

HelloV2 hello(PeerRole role, const PeerID& peerID, const UuidBytes& invitationID) {
    auto nonce = crypto::secureRandomBytes(HelloV2::nonceSize);
    return HelloV2{HelloV2::currentVersion, role, peerID, nonce.value_or(Bytes(HelloV2::nonceSize, 0)),
                   {CredentialOffer::bootstrap(invitationID)}};
}

// The handshake file: "host <hello>" and "satellite <hello>" lines, each hello in its wire form
// as standard Base64.
std::string encodeHellos(const HelloV2& host, const HelloV2& satellite) {
    return "host " + base64Encode(host.encoded()) + "\nsatellite " + base64Encode(satellite.encoded()) + "\n";
}

Result<std::pair<HelloV2, HelloV2>> decodeHellos(std::string_view text) {
    std::optional<HelloV2> host;
    std::optional<HelloV2> satellite;
    std::istringstream lines{std::string(text)};
    std::string line;
    while (std::getline(lines, line)) {
        const auto space = line.find(' ');
        if (space == std::string::npos) return failure("a handshake line without a hello");
        const auto bytes = base64Decode(std::string_view(line).substr(space + 1));
        if (!bytes) return failure("a hello that is not Base64");
        auto decoded = HelloV2::decode(*bytes);
        if (!decoded) return failure("a malformed hello");
        const std::string_view name = std::string_view(line).substr(0, space);
        auto& slot = name == "host" ? host : name == "satellite" ? satellite : host;
        if ((name != "host" && name != "satellite") || slot) return failure("an unknown or repeated handshake line");
        slot = std::move(*decoded);
    }
    if (!host || !satellite || host->role != PeerRole::host || satellite->role != PeerRole::satellite)
        return failure("the handshake file lacks a hello");
    return std::pair{std::move(*host), std::move(*satellite)};
}

}  // namespace

GazeCalibration provisionedCalibration(const CalibrationLayout& layout) {
    const ZoneBox screens{.yawMin = -15, .yawMax = 15, .pitchMin = -25, .pitchMax = 20};
    const ZoneBox keyboard{.yawMin = -15, .yawMax = 15, .pitchMin = -70, .pitchMax = -35};
    return GazeCalibration{
        .myScreens = screens,
        .neutral = keyboard,
        .myScreenRegions = std::vector<ZoneBox>(layout.displays.size(), screens),
        .layout = layout,
    };
}

Result<std::filesystem::path> provisionHost(const Computer& computer, const CalibrationLayout& layout,
                                            const std::filesystem::path& invitationFile) {
    auto opened = openUnconfigured(computer);
    if (!opened) return std::unexpected(opened.error());
    auto& configuration = *opened->configuration;
    auto draft = beginDraft(*opened, RuntimeRole::host, [&](const OnboardingDraft& d) -> Result<OnboardingDraft> {
        auto invited = configuration.ensureHostPairingInvitation(d);
        if (!invited) return failure("no invitation", invited.error());
        return std::move(*invited);
    });
    if (!draft) return std::unexpected(draft.error());
    const auto invitationID = draft->pairing->referencedInvitationID();
    if (!invitationID) return failure("the draft holds no invitation");
    auto calibrated = chooseCameraAndCalibrate(configuration, *draft, layout);
    if (!calibrated) return std::unexpected(calibrated.error());

    const auto folder = invitationFile.parent_path().empty() ? std::filesystem::path(".") : invitationFile.parent_path();
    auto exported = opened->pairing->exportInvitation(*invitationID, RuntimeRole::host, folder);
    if (!exported) return failure("the invitation could not be exported", exported.error());
    std::error_code ec;
    std::filesystem::rename(*exported, invitationFile, ec);
    if (ec) return failure("the invitation could not be put at " + invitationFile.string() + ": " + ec.message());
    return invitationFile;
}

Result<void> provisionSatellite(const Computer& computer, const CalibrationLayout& layout,
                                const std::filesystem::path& invitationFile, const std::filesystem::path& handshakeFile,
                                bool wrongKey, std::optional<std::string> manualAddress) {
    const auto data = readSmallFile(invitationFile, PairingInvitationCodec::maximumFileByteCount);
    if (!data) return std::unexpected(data.error());
    auto opened = openUnconfigured(computer);
    if (!opened) return std::unexpected(opened.error());
    auto& configuration = *opened->configuration;
    auto draft = beginDraft(*opened, RuntimeRole::satellite, [&](const OnboardingDraft&) -> Result<OnboardingDraft> {
        auto imported = configuration.importPairingInvitationData(*data, RuntimeRole::satellite);
        if (!imported) return failure("the invitation was refused", imported.error());
        return std::move(*imported);
    });
    if (!draft) return std::unexpected(draft.error());
    const auto* invitation = std::get_if<DraftPairing::Invitation>(&draft->pairing->value);
    if (!invitation) return failure("the draft holds no imported invitation");
    const UuidBytes invitationID = invitation->invitationID;
    const PeerID hostPeerID = invitation->hostPeerID;
    if (manualAddress) {
        // As the runtime stores the form's address: the host as typed, no endpoint found.
        draft = edit(
            configuration, *draft,
            [&](OnboardingDraft& d) {
                d.manualHost = *manualAddress;
                d.selectedEndpointDescription.reset();
            },
            "manual address");
        if (!draft) return std::unexpected(draft.error());
    }
    auto calibrated = chooseCameraAndCalibrate(configuration, *draft, layout);
    if (!calibrated) return std::unexpected(calibrated.error());

    const HelloV2 host = hello(PeerRole::host, hostPeerID, invitationID);
    const HelloV2 satellite = hello(PeerRole::satellite, opened->prepared.localPeerID, invitationID);
    if (auto written = writeFile(handshakeFile, encodeHellos(host, satellite)); !written) return written;
    if (auto side = runHandshakeSide(*opened, satellite, host); !side) return side;
    auto committed = commitInControl(configuration);
    if (!committed) return std::unexpected(committed.error());
    if (wrongKey) {
        const auto key = crypto::secureRandomBytes(32);
        if (!key || !committed->credentialID) return failure("no key to replace");
        if (auto saved = opened->bootstrap->credentialRepository()->save(*key, *committed->credentialID); !saved)
            return failure("the wrong key could not be stored", ConfigurationError(saved.error()));
    }
    return {};
}

Result<void> finishHost(const Computer& computer, const std::filesystem::path& handshakeFile) {
    const auto text = readSmallFile(handshakeFile, kMaximumHandshakeFileBytes);
    if (!text) return std::unexpected(text.error());
    const auto hellos = decodeHellos(*text);
    if (!hellos) return std::unexpected(hellos.error());
    auto opened = open(computer);
    if (!opened) return std::unexpected(opened.error());
    const auto& draft = opened->prepared.draft;
    if (opened->prepared.activeConfig || !draft || draft->role != RuntimeRole::host || !draft->pairing ||
        draft->pairing->kind() != DraftPairing::Case::invitation)
        return failure("this computer is not a host waiting for its satellite (run the host step first)");
    if (hellos->first.peerID != opened->prepared.localPeerID)
        return failure("the handshake file was made for another host");
    if (auto side = runHandshakeSide(*opened, hellos->first, hellos->second); !side) return side;
    auto committed = commitInControl(*opened->configuration);
    if (!committed) return std::unexpected(committed.error());
    return {};
}

Result<void> tamperInvitation(const std::filesystem::path& invitationFile, const std::filesystem::path& tamperedFile) {
    const auto data = readSmallFile(invitationFile, PairingInvitationCodec::maximumFileByteCount);
    if (!data) return std::unexpected(data.error());
    auto invitation = PairingInvitationCodec::decodeStructure(*data);
    if (!invitation) return failure("the invitation is malformed");
    Bytes flipped(invitation->bootstrapSecret.view().begin(), invitation->bootstrapSecret.view().end());
    flipped.at(0) ^= 0x01;
    invitation->bootstrapSecret = SecretBytes(std::move(flipped));
    const auto encoded = PairingInvitationCodec::encode(*invitation);
    if (!encoded) return failure("the tampered invitation cannot be encoded");
    return writeFile(tamperedFile, *encoded);
}

}  // namespace veltrin::system_provisioning

#include "VeltrinRovoriApp/PairingDocumentHandler.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "Support/AppTestSupport.hpp"

namespace veltrin {
namespace {

using test_support::Gate;
using test_support::runDueUntil;
using test_support::startOnMain;
using test_support::TemporaryFolder;
using Result = PairingDocumentHandler::Result;

// The runtime's import: records what it got; may wait at a gate and may refuse.
class FakeImporter final : public PairingInvitationImporting {
public:
    asio::awaitable<std::expected<void, AppError>> importPairingInvitation(Bytes data) override {
        imported.push_back(data);
        if (holds) co_await gate.wait();
        if (refusal) co_return std::unexpected(*refusal);
        co_return std::expected<void, AppError>{};
    }
    std::vector<Bytes> imported;
    bool holds = false;
    Gate gate;
    std::optional<AppError> refusal;
};

struct ExpiredInvitation {};
std::string_view description(const ExpiredInvitation&) { return "expired"; }

PairingDocumentURL fileAt(const std::filesystem::path& path) { return PairingDocumentURL::file(path.string()); }

void writeFile(const std::filesystem::path& path, std::size_t size) {
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

struct HandlerRig {
    ManualRuntimeScheduler main;
    TemporaryFolder folder;
    std::shared_ptr<FakeImporter> importer = std::make_shared<FakeImporter>();
    PairingDocumentHandler handler{importer, std::make_shared<SystemPairingDocumentFileAccess>()};

    Result finish(asio::awaitable<Result> operation) {
        auto result = startOnMain(main, std::move(operation));
        EXPECT_TRUE(runDueUntil(main, [&] { return result->has_value(); }));
        return result->has_value() ? std::move(**result) : std::unexpected(AppError::cancellation());
    }
    Result receive(const PairingDocumentURL& url, std::optional<RuntimeRole> role) {
        return finish(handler.receive(url, role));
    }
};

std::optional<PairingDocumentHandlerError> handlerError(const Result& result) {
    if (result || !result.error().is<PairingDocumentHandlerError>()) return std::nullopt;
    return *result.error().as<PairingDocumentHandlerError>();
}

const PairingDocumentHandlingResult imported{PairingDocumentHandlingResult::Imported{}};

TEST(PairingDocumentHandler, OnlyInvitationFileURLsAreTakenAndBeforeAnyRoleCheck) {
    HandlerRig rig;
    const struct {
        PairingDocumentURL url;
        bool accepted;
    } cases[] = {
        {PairingDocumentURL::file("/x/a.vtinvite"), true},
        {PairingDocumentURL::file("/x/a.VTINVITE"), true},
        {PairingDocumentURL::file("/x/a.VtInvite"), true},
        {PairingDocumentURL::file("/x/a.json"), false},
        {PairingDocumentURL::file("/x/a"), false},
        {PairingDocumentURL{"https", "//h/a.vtinvite"}, false},
    };
    for (const auto& c : cases) {
        // With the host role, an accepted URL fails on the role; a refused one on the URL.
        const auto result = rig.receive(c.url, RuntimeRole::host);
        EXPECT_EQ(handlerError(result), c.accepted ? PairingDocumentHandlerError::onlySatelliteMayImport
                                                   : PairingDocumentHandlerError::invalidSourceURL)
            << c.url.path;
    }
}

TEST(PairingDocumentHandler, ParkingReplacesAndTheRoleDecides) {
    HandlerRig rig;
    const auto first = rig.folder.path / "first.vtinvite";
    const auto second = rig.folder.path / "second.vtinvite";
    writeFile(first, 10);
    writeFile(second, 20);

    EXPECT_EQ(handlerError(rig.finish(rig.handler.resolvePending(RuntimeRole::satellite))),
              PairingDocumentHandlerError::noPendingDocument);
    auto parked = rig.receive(fileAt(first), std::nullopt);
    ASSERT_TRUE(parked);
    EXPECT_EQ(*parked, PairingDocumentHandlingResult{PairingDocumentHandlingResult::AwaitingRole{fileAt(first)}});
    ASSERT_TRUE(rig.receive(fileAt(second), std::nullopt));
    EXPECT_EQ(rig.handler.pendingSourceURL(), fileAt(second));

    ASSERT_EQ(rig.finish(rig.handler.resolvePending(RuntimeRole::satellite)), imported);
    ASSERT_EQ(rig.importer->imported.size(), 1U);
    EXPECT_EQ(rig.importer->imported[0].size(), 20U);
    EXPECT_FALSE(std::filesystem::exists(second));
    EXPECT_TRUE(std::filesystem::exists(first));  // forgotten, untouched
    EXPECT_FALSE(rig.handler.pendingSourceURL());

    // On the host the parked document is dropped and left on disk.
    ASSERT_TRUE(rig.receive(fileAt(first), std::nullopt));
    EXPECT_EQ(handlerError(rig.finish(rig.handler.resolvePending(RuntimeRole::host))),
              PairingDocumentHandlerError::onlySatelliteMayImport);
    EXPECT_FALSE(rig.handler.pendingSourceURL());
    EXPECT_TRUE(std::filesystem::exists(first));
}

TEST(PairingDocumentHandler, SizeLimit) {
    const struct {
        std::size_t size;
        bool imports;
    } cases[] = {{0, true}, {1, true}, {4096, true}, {4097, false}, {100000, false}};
    for (const auto& c : cases) {
        HandlerRig rig;
        const auto path = rig.folder.path / "doc.vtinvite";
        writeFile(path, c.size);
        const auto result = rig.receive(fileAt(path), RuntimeRole::satellite);
        if (c.imports) {
            EXPECT_EQ(result, imported) << c.size;
            ASSERT_EQ(rig.importer->imported.size(), 1U);
            EXPECT_EQ(rig.importer->imported[0].size(), c.size);
        } else {
            EXPECT_EQ(handlerError(result), PairingDocumentHandlerError::payloadTooLarge) << c.size;
            EXPECT_TRUE(rig.importer->imported.empty());
            EXPECT_TRUE(std::filesystem::exists(path));
        }
        EXPECT_FALSE(rig.handler.isProcessing());
    }
}

TEST(PairingDocumentHandler, RefusedImportKeepsTheFileAndPassesTheErrorOn) {
    HandlerRig rig;
    const auto path = rig.folder.path / "doc.vtinvite";
    writeFile(path, 50);
    rig.importer->refusal = AppError(ExpiredInvitation{});
    const auto result = rig.receive(fileAt(path), RuntimeRole::satellite);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<ExpiredInvitation>());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(rig.handler.isProcessing());

    const auto missing = rig.receive(fileAt(rig.folder.path / "none.vtinvite"), RuntimeRole::satellite);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().as<FileSystemError>()->code, ENOENT);
}

TEST(PairingDocumentHandler, OneImportAtATime) {
    HandlerRig rig;
    const auto first = rig.folder.path / "a.vtinvite";
    const auto second = rig.folder.path / "b.vtinvite";
    writeFile(first, 5);
    writeFile(second, 6);
    rig.importer->holds = true;
    auto pending = startOnMain(rig.main, rig.handler.receive(fileAt(first), RuntimeRole::satellite));
    ASSERT_TRUE(runDueUntil(rig.main, [&] { return rig.importer->gate.isWaiting(); }));

    EXPECT_EQ(handlerError(rig.receive(fileAt(second), RuntimeRole::satellite)),
              PairingDocumentHandlerError::documentAlreadyProcessing);
    rig.importer->gate.open();
    ASSERT_TRUE(runDueUntil(rig.main, [&] { return pending->has_value(); }));
    EXPECT_EQ(**pending, imported);

    rig.importer->holds = false;
    EXPECT_EQ(rig.receive(fileAt(second), RuntimeRole::satellite), imported);
}

// A path another program chose may name a FIFO or a folder: refused at once, and the next
// document goes through.
TEST(PairingDocumentHandlerConcurrency, SpecialFilesFailWithoutBlocking) {
    HandlerRig rig;
    const auto fifo = rig.folder.path / "pipe.vtinvite";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folder = rig.folder.path / "folder.vtinvite";
    std::filesystem::create_directory(folder);
    const auto valid = rig.folder.path / "ok.vtinvite";
    writeFile(valid, 8);
    const auto link = rig.folder.path / "link.vtinvite";
    std::filesystem::create_symlink(valid, link);

    for (const auto& special : {fifo, folder}) {
        const auto result = rig.receive(fileAt(special), RuntimeRole::satellite);
        ASSERT_FALSE(result) << special;
        EXPECT_TRUE(result.error().is<FileSystemError>()) << special;
        EXPECT_FALSE(rig.handler.isProcessing());
    }
    // A symbolic link to a document is a document.
    EXPECT_EQ(rig.receive(fileAt(link), RuntimeRole::satellite), imported);
    EXPECT_EQ(rig.importer->imported.size(), 1U);
}

}  // namespace
}  // namespace veltrin

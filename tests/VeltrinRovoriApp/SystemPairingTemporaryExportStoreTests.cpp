#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

#include "Support/AppTestSupport.hpp"
#include "VeltrinRovoriApp/PairingTemporaryExportStoring.hpp"

namespace veltrin {
namespace {

using test_support::TemporaryFolder;

mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(SystemPairingTemporaryExportStore, PrivateFilesInAPrivateFolder) {
    TemporaryFolder parent;
    const SystemPairingTemporaryExportStore store(parent.path);
    const Bytes secret{'{', '"', 'k', '"', '}'};
    const auto first = store.createExportNow(secret);
    const auto second = store.createExportNow(secret);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    const auto folder = parent.path / "Veltrin-invitations";
    EXPECT_EQ(std::filesystem::path(*first).parent_path(), folder);
    EXPECT_EQ(std::filesystem::path(*first).extension(), ".vtinvite");
    EXPECT_EQ(modeOf(folder), 0700U);
    EXPECT_EQ(modeOf(*first), 0600U);
    std::ifstream in(*first, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), secret);
    // Only the two files: no temporary left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
}

// A process that ended during a share left its file: the next export deletes it, and only it.
TEST(SystemPairingTemporaryExportStore, AnExportSweepsFilesOlderThanAShareCanLast) {
    TemporaryFolder parent;
    SystemPairingTemporaryExportStore store(parent.path);
    const auto first = store.createExportNow(Bytes{1});
    ASSERT_TRUE(first);
    const auto folder = parent.path / "Veltrin-invitations";
    const auto age = [](const std::filesystem::path& path, std::chrono::seconds ago) {
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - ago);
    };
    const auto stale = folder / "0b1c2d3e-0000-4000-8000-000000000001.vtinvite";
    std::ofstream(stale) << "secret";
    age(stale, std::chrono::seconds(601));
    const auto recent = folder / "0b1c2d3e-0000-4000-8000-000000000002.vtinvite";
    std::ofstream(recent) << "secret";
    age(recent, std::chrono::seconds(540));
    const auto other = folder / "notes.txt";
    std::ofstream(other) << "kept";
    age(other, std::chrono::hours(2));

    const auto second = store.createExportNow(Bytes{2});
    ASSERT_TRUE(second);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(recent)) << "a share of 9 minutes may still be open";
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_TRUE(std::filesystem::exists(*first));
    EXPECT_TRUE(std::filesystem::exists(*second));
    store.removeExportNow(*second);
    EXPECT_FALSE(std::filesystem::exists(*second));
}

TEST(SystemPairingTemporaryExportStore, RefusesAFolderSomeoneElseCouldReach) {
    const struct {
        const char* name;
        std::function<void(const std::filesystem::path& folder, const std::filesystem::path& elsewhere)> prepare;
    } cases[] = {
        {"symbolic link", [](const auto& folder, const auto& elsewhere) {
             std::filesystem::create_directory(elsewhere);
             ::chmod(elsewhere.c_str(), 0700);
             std::filesystem::create_directory_symlink(elsewhere, folder);
         }},
        {"mode 0777", [](const auto& folder, const auto&) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
         }},
        {"mode 0710", [](const auto& folder, const auto&) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0710);
         }},
        {"a file", [](const auto& folder, const auto&) { std::ofstream(folder) << "x"; }},
        {"another user's", [](const auto& folder, const auto&) {
             std::filesystem::create_directory(folder);
             ::chmod(folder.c_str(), 0700);
             if (::geteuid() == 0) {
                 ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
             } else {
                 // Without root a folder cannot change hands: stand in with a world-writable one.
                 ::chmod(folder.c_str(), 0703);
             }
         }},
    };
    for (const auto& c : cases) {
        TemporaryFolder parent;
        const auto folder = parent.path / "Veltrin-invitations";
        const auto elsewhere = parent.path / "elsewhere";
        c.prepare(folder, elsewhere);
        EXPECT_EQ(SystemPairingTemporaryExportStore(parent.path).createExportNow(Bytes{1}),
                  std::unexpected(PairingShareError::exportFailed))
            << c.name;
        if (std::filesystem::is_directory(elsewhere)) {
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << c.name;  // nothing behind the link
        }
        if (std::filesystem::is_directory(folder) && !std::filesystem::is_symlink(folder)) {
            EXPECT_TRUE(std::filesystem::is_empty(folder)) << c.name;
        }
    }
}

TEST(SystemPairingTemporaryExportStore, WithoutAParentFolderNothingIsExported) {
    TemporaryFolder parent;
    EXPECT_EQ(SystemPairingTemporaryExportStore(parent.path / "missing").createExportNow(Bytes{1}),
              std::unexpected(PairingShareError::exportFailed));
}

}  // namespace
}  // namespace veltrin

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Toolkit/UserRuntimeDirectory.hpp"

namespace veltrin {
namespace {

using Failure = UserRuntimeDirectoryError::Failure;

struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/veltrin-runtime-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(UserRuntimeDirectory, MustBeTheUsersOwnPrivateRealFolder) {
    TempDir root;
    const uid_t euid = ::geteuid();
    const std::string mine = root.path + "/mine";
    EXPECT_EQ(checkedUserRuntimeDirectory(mine, euid).error(), (UserRuntimeDirectoryError{Failure::missing, mine}));
    ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(mine.c_str(), 0755), 0);
    EXPECT_EQ(checkedUserRuntimeDirectory(mine, euid).error(), (UserRuntimeDirectoryError{Failure::notPrivate, mine}));
    ASSERT_EQ(::chmod(mine.c_str(), 0700), 0);
    EXPECT_EQ(checkedUserRuntimeDirectory(mine, euid).value(), mine);
    EXPECT_EQ(checkedUserRuntimeDirectory(mine, euid + 1).error().failure, Failure::notOwned);

    const std::string linked = root.path + "/linked";
    ASSERT_EQ(::symlink(mine.c_str(), linked.c_str()), 0);
    EXPECT_EQ(checkedUserRuntimeDirectory(linked, euid).error().failure, Failure::missing);
    const std::string file = root.path + "/file";
    ::close(::creat(file.c_str(), 0700));
    EXPECT_EQ(checkedUserRuntimeDirectory(file, euid).error().failure, Failure::missing);
}

TEST(UserRuntimeDirectory, XdgRuntimeDirWhenAbsoluteElseRunUser) {
    TempDir root;
    const uid_t euid = ::geteuid();
    ASSERT_EQ(::chmod(root.path.c_str(), 0700), 0);
    EXPECT_EQ(userRuntimeDirectory(euid, root.path.c_str()).value(), root.path);
    // The fallback, whatever this machine has there.
    const std::string runUser = "/run/user/" + std::to_string(euid);
    for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/folder"}) {
        const auto found = userRuntimeDirectory(euid, ignored);
        EXPECT_EQ(found ? *found : found.error().path, runUser) << (ignored ? ignored : "unset");
    }
    // A set folder that fails its checks is not replaced by the fallback.
    const std::string missing = root.path + "/missing";
    EXPECT_EQ(userRuntimeDirectory(euid, missing.c_str()).error(), (UserRuntimeDirectoryError{Failure::missing, missing}));
}

}  // namespace
}  // namespace veltrin

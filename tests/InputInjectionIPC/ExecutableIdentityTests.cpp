#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "InputInjectionIPC/ElfSectionReader.hpp"
#include "InputInjectionIPC/ExecutableIdentity.hpp"
#include "Printers.hpp"

namespace veltrin {
namespace {

using E = InjectorIPCAuthenticationError;

// A minimal 64-bit little-endian ELF file: header, section contents, name table, section table.
struct Section {
    std::string name;
    std::string contents;
    std::uint32_t type = 1;  // PROGBITS
};

void putLittle(Bytes& b, std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

Bytes elfFile(const std::vector<Section>& sections) {
    std::vector<Section> all{{"", "", 0}};
    all.insert(all.end(), sections.begin(), sections.end());
    std::string names(1, '\0');
    std::vector<std::size_t> nameOffsets;
    for (const auto& s : all) {
        nameOffsets.push_back(s.name.empty() ? 0 : names.size());
        if (!s.name.empty()) names += s.name + '\0';
    }
    const std::size_t namesOffset = names.size() + 1;  // keep a distinct offset for ".shstrtab"
    names += ".shstrtab";
    names += '\0';
    all.push_back({".shstrtab", names, 3});
    nameOffsets.push_back(namesOffset - 1);

    Bytes file(64, 0);
    std::vector<std::size_t> offsets;
    for (const auto& s : all) {
        offsets.push_back(file.size());
        file.insert(file.end(), s.contents.begin(), s.contents.end());
    }
    const std::size_t tableOffset = file.size();
    file.resize(tableOffset + 64 * all.size(), 0);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::size_t base = tableOffset + 64 * i;
        putLittle(file, base + 0, nameOffsets[i], 4);
        putLittle(file, base + 4, all[i].type, 4);
        putLittle(file, base + 24, offsets[i], 8);
        putLittle(file, base + 32, all[i].contents.size(), 8);
    }
    const Bytes ident{0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::copy(ident.begin(), ident.end(), file.begin());
    putLittle(file, 0x28, tableOffset, 8);
    putLittle(file, 0x3A, 64, 2);
    putLittle(file, 0x3C, all.size(), 2);
    putLittle(file, 0x3E, all.size() - 1, 2);
    return file;
}

std::optional<Bytes> section(const Bytes& file, std::string_view name) {
    return readElfSection(MemoryElfByteSource(file), name, 1024).value();
}

const std::string helperText = "VeltrinExecutableIdentity/1\nrole=helper\nbundle=com.example.helper\nteam=ABCDE12345\n";

TEST(ElfSectionReader, FindsANamedSectionAndRefusesDamagedFiles) {
    const Bytes file = elfFile({{".text", "code"}, {".veltrin.identity", helperText}, {".bss", "", 8}});
    const auto found = section(file, ".veltrin.identity");
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(found->begin(), found->end()), helperText);
    EXPECT_FALSE(section(file, ".veltrin"));
    EXPECT_FALSE(section(file, ".bss"));  // holds no file bytes
    EXPECT_FALSE(readElfSection(MemoryElfByteSource(file), ".veltrin.identity", 10).value());  // over the limit

    auto damaged = [&](std::size_t at, std::uint64_t value, int width) {
        Bytes copy = file;
        putLittle(copy, at, value, width);
        return section(copy, ".veltrin.identity");
    };
    EXPECT_FALSE(damaged(4, 1, 1));                 // 32-bit class
    EXPECT_FALSE(damaged(5, 2, 1));                 // big-endian
    EXPECT_FALSE(damaged(0x28, file.size(), 8));    // section table past the end
    EXPECT_FALSE(damaged(0x28, ~0ull, 8));          // offset at the top of the range
    EXPECT_FALSE(damaged(0x3A, 40, 2));             // unexpected entry size
    EXPECT_FALSE(damaged(0x3C, 0, 2));              // no sections
    EXPECT_FALSE(damaged(0x3E, 9, 2));              // name table index out of range
    EXPECT_FALSE(section(Bytes(file.begin(), file.begin() + 63), ".veltrin.identity"));
    EXPECT_FALSE(section(Bytes(file.begin(), file.end() - 1), ".veltrin.identity"));
    EXPECT_FALSE(section({}, ".veltrin.identity"));
}

TEST(ExecutableIdentity, ParsesOnlyTheExactForm) {
    const auto parsed = ExecutableIdentity::parse(asBytes(helperText));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (ExecutableIdentity{InjectorIPCPeerRole::helper, "com.example.helper", "ABCDE12345"}));
    EXPECT_EQ(parsed->text(), helperText);
    const std::string withTerminator = helperText + std::string(3, '\0');
    EXPECT_TRUE(ExecutableIdentity::parse(asBytes(withTerminator)));

    for (std::string bad : {
             std::string(),
             std::string("VeltrinExecutableIdentity/2\nrole=app\nbundle=b\nteam=t\n"),
             std::string("VeltrinExecutableIdentity/1\nrole=root\nbundle=b\nteam=t\n"),
             std::string("VeltrinExecutableIdentity/1\nbundle=b\nrole=app\nteam=t\n"),
             std::string("VeltrinExecutableIdentity/1\nrole=app\nbundle=b\nteam=\n"),
             std::string("VeltrinExecutableIdentity/1\nrole=app\nbundle=b\nteam=t"),
             std::string("VeltrinExecutableIdentity/1\nrole=app\nbundle=b\nteam=t\nextra=1\n"),
             std::string("VeltrinExecutableIdentity/1\nrole=app\nbundle=b\nteam=t\n\0x", 55),
             std::string("VeltrinExecutableIdentity/1\nrole=app\nbundle=b\0c\nteam=t\n", 55),
         }) {
        EXPECT_FALSE(ExecutableIdentity::parse(asBytes(bad))) << bad;
    }
}

TEST(InjectorCodeSigningRequirement, ReadsBackOnlyTheBuildersOwnText) {
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const auto text = builder.requirement("com.example.helper", "ABCDE12345").value();
    const auto parsed = InjectorCodeSigningRequirement::parse(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->bundleIdentifier, "com.example.helper");
    EXPECT_EQ(parsed->teamIdentifier, "ABCDE12345");
    for (std::string bad : {text + " ", " " + text, text.substr(0, text.size() - 1),
                            std::string("anchor apple generic and identifier \"a\" and certificate leaf[subject.OU] = "
                                        "\"ABCDE12345\" and identifier \"b\""),
                            std::string("anchor apple generic and identifier \"a b\" and certificate "
                                        "leaf[subject.OU] = \"ABCDE12345\""),
                            std::string()}) {
        EXPECT_FALSE(InjectorCodeSigningRequirement::parse(bad)) << bad;
    }
}

TEST(SystemInjectorTeamIdentifierProvider, ReadsTheTeamOfTheRunningProgram) {
    EXPECT_EQ(SystemInjectorTeamIdentifierProvider().teamIdentifier().value(),
              InjectorIPCContract::buildTeamIdentifier);
    EXPECT_EQ(SystemInjectorTeamIdentifierProvider("/nonexistent/veltrin").teamIdentifier().error(),
              (E::codeSigningStatus(ENOENT)));
    // A program without an embedded identity is like an unsigned one.
    EXPECT_EQ(SystemInjectorTeamIdentifierProvider("/bin/sh").teamIdentifier().error(),
              (E::missingTeamIdentifier()));
}

TEST(PeerExecutableCheck, AcceptsOnlyThePolicysProgramRoleBundleAndTeam) {
    const ExactInjectorCodeSigningRequirementBuilder builder;
    const SystemInjectorTeamIdentifierProvider ownTeam;
    const auto expectingApp = InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::app, ownTeam, builder).value();
    const auto expectingHelper =
        InjectorIPCPeerPolicy::currentUser(InjectorIPCPeerRole::helper, ownTeam, builder).value();

    // This test program carries the application's identity.
    EXPECT_TRUE(checkPeerExecutable(getpid(), expectingApp));
    EXPECT_EQ(checkPeerExecutable(getpid(), expectingHelper).error(), PeerExecutableRefusal::identityMismatch);
    EXPECT_EQ(checkPeerExecutable(0, expectingApp).error(), PeerExecutableRefusal::unreadableExecutable);
    EXPECT_EQ(checkPeerExecutable(getpid(), expectingApp, "/nonexistent").error(),
              PeerExecutableRefusal::unreadableExecutable);

    const ExecutableIdentity app{InjectorIPCPeerRole::app, std::string(InjectorIPCContract::appBundleIdentifier),
                                 std::string(InjectorIPCContract::buildTeamIdentifier)};
    EXPECT_TRUE(checkExecutableIdentity(app, expectingApp));
    auto otherTeam = app;
    otherTeam.teamIdentifier = "ZZZZZ99999";
    EXPECT_EQ(checkExecutableIdentity(otherTeam, expectingApp).error(), PeerExecutableRefusal::identityMismatch);
    auto otherBundle = app;
    otherBundle.bundleIdentifier = "com.example.other";
    EXPECT_EQ(checkExecutableIdentity(otherBundle, expectingApp).error(), PeerExecutableRefusal::identityMismatch);
    auto otherRole = app;
    otherRole.role = InjectorIPCPeerRole::helper;
    EXPECT_EQ(checkExecutableIdentity(otherRole, expectingApp).error(), PeerExecutableRefusal::identityMismatch);
    auto badRequirement = expectingApp;
    badRequirement.codeSigningRequirement = "anything";
    EXPECT_EQ(checkExecutableIdentity(app, badRequirement).error(), PeerExecutableRefusal::invalidRequirement);
}

}  // namespace
}  // namespace veltrin

#include "VeltrinRovoriApp/LaunchDocumentCheck.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Toolkit/Uuid.hpp"

namespace veltrin {
namespace {

class LaunchDocumentCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = "/tmp/veltrin-launch-documents-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // An invitation made at `createdAt` for 10 minutes, as the host writes it.
    static std::string invitationText(std::int64_t createdAt) {
        const PairingInvitationCodec maker([createdAt] { return createdAt; });
        const auto made = maker.create(RuntimeRole::host, *PeerID::fromUuidString("bbbbbbbb-0000-4000-8000-000000000002"),
                                       600000, std::nullopt, *parseUuid("aaaaaaaa-0000-4000-8000-000000000001"));
        return *PairingInvitationCodec::encode(*made);
    }

    std::string folder;
};

TEST_F(LaunchDocumentCheckTest, NamesEachRefusedDocumentWithWhatIsWrong) {
    constexpr std::int64_t now = 1'800'000'000'000;
    const PairingInvitationCodec codec([] { return now; });
    const std::string valid = write("oficina.vtinvite", invitationText(now - 60'000));
    const std::string expired = write("antigua.vtinvite", invitationText(now - 700'000));
    const std::string garbage = write("roto.vtinvite", "x");
    const std::string empty = write("vacio.vtinvite", "");
    const std::string tooLarge = write("grande.vtinvite", std::string(5000, '{'));
    const std::string notes = write("notas.txt", invitationText(now));
    const std::string missing = folder + "/no-existe.vtinvite";
    std::filesystem::create_directory(folder + "/carpeta.vtinvite");

    EXPECT_TRUE(LaunchDocumentCheck::refusals(std::vector{PairingDocumentURL::file(valid)}, codec).empty());
    const struct {
        std::string path;
        std::string why;
    } cases[] = {
        {expired, "La invitación ha caducado: pide una nueva al equipo principal."},
        {garbage, "El archivo no es una invitación de Veltrin."},
        {empty, "El archivo no es una invitación de Veltrin."},
        {tooLarge, "El archivo no es una invitación de Veltrin."},
        {notes, "El archivo no es una invitación de Veltrin."},
        {missing, "No se puede leer el archivo. Comprueba que exista y que tengas permiso para abrirlo."},
        {folder + "/carpeta.vtinvite",
         "No se puede leer el archivo. Comprueba que exista y que tengas permiso para abrirlo."},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(LaunchDocumentCheck::refusals(std::vector{PairingDocumentURL::file(path)}, codec),
                  std::vector<std::string>{path + ": " + why});
    }
    // Several at once: one line per refused document, in order; the valid one says nothing.
    const std::vector documents{PairingDocumentURL::file(garbage), PairingDocumentURL::file(valid),
                                PairingDocumentURL::file(missing)};
    const auto lines = LaunchDocumentCheck::refusals(documents, codec);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with(garbage + ": "));
    EXPECT_TRUE(lines[1].starts_with(missing + ": "));
}

}  // namespace
}  // namespace veltrin

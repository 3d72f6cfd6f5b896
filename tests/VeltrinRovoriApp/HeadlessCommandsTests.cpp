#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RecordingCameraSource.hpp"
#include "RovoriMetrics/Journal.hpp"
#include "VeltrinRovoriApp/HeadlessCommands.hpp"

namespace veltrin {
namespace {

using Kind = JournalEntry::Kind;
using testing::ListedCameras;
using testing::RecordingCameraSource;
constexpr double minute = 60000;

struct Writers {
    std::vector<std::string> output;
    std::vector<std::string> errors;
    LineWriter out() {
        return [this](std::string_view text) { output.emplace_back(text); };
    }
    LineWriter err() {
        return [this](std::string_view text) { errors.emplace_back(text); };
    }
};

class HeadlessMetricsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "veltrin-metrics-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path journal() const { return folder_ / "journal.jsonl"; }
    void append(const JournalEntry& entry) {
        Journal writer(journal());
        ASSERT_TRUE(writer.append(entry));
    }
    void appendSwitch(double ts, double latency, std::string id, bool typing) {
        append(JournalEntry(ts, Kind::switchDecision, std::move(id), "host", "satellite", latency, typing));
    }
    // One hour measured, five switches (two while typing, one marked unwanted) with latencies
    // 100 to 500 ms.
    void writeMeasuredJournal() {
        append(JournalEntry(0, Kind::sessionStart));
        appendSwitch(5 * minute, 500, "a", true);
        appendSwitch(10 * minute, 100, "b", false);
        appendSwitch(15 * minute, 400, "c", true);
        appendSwitch(20 * minute, 200, "d", false);
        appendSwitch(25 * minute, 300.5, "e", false);
        append(JournalEntry(26 * minute, Kind::falseMark, "b"));
        append(JournalEntry(60 * minute, Kind::heartbeat));
    }

    std::filesystem::path folder_;
};

const std::vector<std::string> emptyJournalOutput = {
    "\u26A0\uFE0E Datos insuficientes (mínimo 0,5 h medidas y 5 latencias E2E) — no concluyas nada aún.\n",
    "Gates de mirada — 0.00 h medidas (por sesiones del journal):\n"
    "  Cambios NO DESEADOS/hora:   0.00   (GATE: <1)\n"
    "  Cambios totales/hora:        0.0   (informativo)\n"
    "  Cambios tecleando:             0 ·  0.00/8 h medidas (GATE: <1)",
    "  Latencia E2E · cota sup. P50: — (gate: ≤800)",
    "  Latencia E2E · cota sup. P95: — (gate: ≤1500)",
    "  Muestras de latencia:          0",
};

const std::vector<std::string> measuredJournalOutput = {
    "Gates de mirada — 1.00 h medidas (por sesiones del journal):\n"
    "  Cambios NO DESEADOS/hora:   1.00   (GATE: <1)\n"
    "  Cambios totales/hora:        5.0   (informativo)\n"
    "  Cambios tecleando:             2 · 16.00/8 h medidas (GATE: <1)",
    "  Latencia E2E · cota sup. P50: 300 ms (gate: ≤800)",
    "  Latencia E2E · cota sup. P95: 500 ms (gate: ≤1500)",
    "  Muestras de latencia:          5",
};

TEST_F(HeadlessMetricsTest, NoJournalIsAnEmptyReport) {
    Writers w;
    EXPECT_TRUE(HeadlessCommands::metrics(journal(), w.out(), w.err()));
    EXPECT_EQ(w.output, emptyJournalOutput);
    EXPECT_TRUE(w.errors.empty());
}

TEST_F(HeadlessMetricsTest, InsufficientAndMeasuredJournals) {
    append(JournalEntry(0, Kind::sessionStart));
    appendSwitch(minute, 250, "a", false);
    append(JournalEntry(10 * minute, Kind::heartbeat));
    Writers w;
    EXPECT_TRUE(HeadlessCommands::metrics(journal(), w.out(), w.err()));
    ASSERT_EQ(w.output.size(), 5u);
    EXPECT_EQ(w.output[0], emptyJournalOutput[0]);
    EXPECT_EQ(w.output[1],
              "Gates de mirada — 0.17 h medidas (por sesiones del journal):\n"
              "  Cambios NO DESEADOS/hora:   0.00   (GATE: <1)\n"
              "  Cambios totales/hora:        6.0   (informativo)\n"
              "  Cambios tecleando:             0 ·  0.00/8 h medidas (GATE: <1)");
    EXPECT_EQ(w.output[2], "  Latencia E2E · cota sup. P50: 250 ms (gate: ≤800)");
    EXPECT_EQ(w.output[4], "  Muestras de latencia:          1");

    std::filesystem::remove(journal());
    writeMeasuredJournal();
    Writers measured;
    EXPECT_TRUE(HeadlessCommands::metrics(journal(), measured.out(), measured.err()));
    EXPECT_EQ(measured.output, measuredJournalOutput);
    EXPECT_TRUE(measured.errors.empty());
}

TEST_F(HeadlessMetricsTest, NumbersKeepTheirPointUnderACommaDecimalLocale) {
    writeMeasuredJournal();
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "es_ES.UTF-8")) GTEST_SKIP() << "es_ES.UTF-8 missing: run scripts/setup";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    Writers w;
    const bool printed = HeadlessCommands::metrics(journal(), w.out(), w.err());
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_STREQ(probe, "0,5");  // the locale is in force for snprintf
    EXPECT_TRUE(printed);
    EXPECT_EQ(w.output, measuredJournalOutput);
}

TEST_F(HeadlessMetricsTest, UnreadableJournalGivesOneErrorLineAndNoOutput) {
    append(JournalEntry(0, Kind::sessionStart));
    {
        std::ofstream file(journal(), std::ios::app);
        file << "{not json}\n";
    }
    append(JournalEntry(minute, Kind::heartbeat));
    Writers corrupt;
    EXPECT_FALSE(HeadlessCommands::metrics(journal(), corrupt.out(), corrupt.err()));
    EXPECT_TRUE(corrupt.output.empty());
    EXPECT_EQ(corrupt.errors,
              std::vector<std::string>{"ERROR: no se pudo leer el journal de métricas: line(2: malformedJson)"});

    // A folder where the journal should be (root reads any file, so a folder it is).
    Writers folder;
    EXPECT_FALSE(HeadlessCommands::metrics(folder_, folder.out(), folder.err()));
    EXPECT_TRUE(folder.output.empty());
    EXPECT_EQ(folder.errors,
              std::vector<std::string>{"ERROR: no se pudo leer el journal de métricas: file(open: Is a directory)"});
}

TEST_F(HeadlessMetricsTest, MegabytesOfBlankLinesAreAnEmptyJournal) {
    {
        std::ofstream file(journal(), std::ios::binary);
        file << std::string(8 << 20, '\n');
    }
    Writers w;
    EXPECT_TRUE(HeadlessCommands::metrics(journal(), w.out(), w.err()));
    EXPECT_EQ(w.output, emptyJournalOutput);
}

TEST(HeadlessCamerasTest, OneLinePerCameraInTheReportedOrder) {
    Writers none;
    HeadlessCommands::cameras(ListedCameras({}), none.out());
    EXPECT_TRUE(none.output.empty());

    Writers two;
    HeadlessCommands::cameras(ListedCameras(std::vector<CameraDevice>{{"usb-B", "Cámara B"}, {"usb-A", "Cámara A"}}), two.out());
    EXPECT_EQ(two.output, (std::vector<std::string>{"usb-B  Cámara B", "usb-A  Cámara A"}));
}

TEST(HeadlessCameraTestTest, ListsWithoutIdentifierAndReportsAFailedStart) {
    const ListedCameras cameras(std::vector<CameraDevice>{{"usb-A", "Cámara A"}});
    auto source = std::make_shared<RecordingCameraSource>();
    source->startResult = std::unexpected(CameraStartError{"Veltrin", 1, "Cámara no encontrada"});
    Writers w;
    const auto state = HeadlessCommands::startCameraTest(std::nullopt, cameras, source, w.out());
    EXPECT_EQ(w.output, (std::vector<std::string>{"Cámaras disponibles:", "  usb-A  Cámara A",
                                                  "Inicio degradado: Cámara no encontrada. Esperando recuperación…",
                                                  "Capturando (Ctrl-C para salir)..."}));
    EXPECT_EQ(source->takeCalls(), std::vector<std::string>{"start(none)"});

    // The source's handlers now feed the state and report losses.
    w.output.clear();
    source->deliver(std::nullopt, 0, 1234.4);
    source->loseDevice(5678.6);
    EXPECT_EQ(w.output, (std::vector<std::string>{"@ 1234  activo  sin cara  fps 0.0",
                                                  "SALUD cámara: no operativa/interrumpida @ 5679 ms"}));
}

TEST(HeadlessCameraTestTest, AnIdentifierSkipsTheListAndIsPassedUnchanged) {
    const ListedCameras cameras(std::vector<CameraDevice>{{"usb-A", "Cámara A"}});
    auto source = std::make_shared<RecordingCameraSource>();
    Writers w;
    HeadlessCommands::startCameraTest(" usb-A", cameras, source, w.out());
    EXPECT_EQ(w.output, std::vector<std::string>{"Capturando (Ctrl-C para salir)..."});
    EXPECT_EQ(source->takeCalls(), std::vector<std::string>{"start( usb-A)"});
}

}  // namespace
}  // namespace veltrin

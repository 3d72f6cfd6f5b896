#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ArbiterCore/Arbiter.hpp"

namespace veltrin {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double notTyping = 1e9;

EyeReport eye(double score, double sampleAtMs, double confidence = 0.9, double neutral = 0) {
    return EyeReport{score, neutral, confidence, sampleAtMs, true};
}

// Everything healthy: link up, both ready, no safety flag, user not typing.
ArbiterInput healthy(double now, std::optional<EyeReport> host, std::optional<EyeReport> satellite,
                     double msSinceKey = notTyping) {
    ArbiterInput in;
    in.nowMs = now;
    in.host = host;
    in.satellite = satellite;
    in.msSinceLastKeyEvent = msSinceKey;
    in.linkAlive = true;
    in.hostReady = true;
    in.satelliteReady = true;
    return in;
}

// Both computers agree the user looks at the satellite (or the host).
ArbiterInput towardSatellite(double now, double msSinceKey = notTyping) {
    return healthy(now, eye(0.2, now), eye(0.8, now), msSinceKey);
}
ArbiterInput towardHost(double now) { return healthy(now, eye(0.8, now), eye(0.2, now)); }

// Drives a fresh arbiter to the satellite by a sustained gaze starting at `t`; returns the switch time.
double switchToSatellite(Arbiter& arbiter, double t) {
    arbiter.step(towardSatellite(t));
    const ArbiterDecision d = arbiter.step(towardSatellite(t + 300));
    EXPECT_TRUE(d.switched);
    EXPECT_EQ(arbiter.owner(), Owner::satellite);
    return t + 300;
}

TEST(ArbiterTest, DefaultConfiguration) {
    const ArbiterConfig c;
    EXPECT_EQ(c.highThreshold, 0.7);
    EXPECT_EQ(c.lowThreshold, 0.3);
    EXPECT_EQ(c.baseHysteresisMs, 300);
    EXPECT_EQ(c.typingAnchorMs, 1500);
    EXPECT_EQ(c.typingHysteresisMultiplier, 4.0);
    EXPECT_EQ(c.freshScoreMs, 500);
    EXPECT_EQ(c.staleScoreMs, 2000);
    EXPECT_EQ(c.presenceConfidence, 0.5);
    EXPECT_EQ(c.absenceTimeoutMs, 5000);
    EXPECT_EQ(c.presenceStableMs, 1500);
    EXPECT_EQ(c.pingPongWindowMs, 10000);
    EXPECT_EQ(c.pingPongMaxSwitches, 3);
    EXPECT_EQ(c.freezeMs, 30000);
    EXPECT_EQ(c.oneEyeHighThreshold, 0.85);
    EXPECT_EQ(c.rearmSamples, 5);
    EXPECT_EQ(c.rearmWindowMs, 2000);
    EXPECT_EQ(c.minSwitchConfidence, 0.6);
    EXPECT_EQ(c.neutralVetoFraction, 0.35);

    const Arbiter arbiter;
    EXPECT_EQ(arbiter.owner(), Owner::host);
    EXPECT_TRUE(arbiter.readyForMeasurement());
    EXPECT_FALSE(arbiter.isRearming());
    EXPECT_FALSE(arbiter.isUserAbsent());
}

TEST(ArbiterTest, SustainedGazeSwitchesAfterHysteresis) {
    struct Case {
        const char* name;
        double msSinceKey;
        double hysteresis;
    };
    for (const Case& c : {Case{"idle", notTyping, 300}, Case{"typing", 100, 1200},
                          Case{"key exactly at the anchor is not typing", 1500, 300}}) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        const double t = 10000;
        ArbiterDecision d = arbiter.step(towardSatellite(t, c.msSinceKey));
        EXPECT_EQ(d, (ArbiterDecision{Owner::host, false, std::nullopt, "candidato satellite iniciado",
                                      ArbiterDecisionCause::observation()}));
        d = arbiter.step(towardSatellite(t + 100, c.msSinceKey));
        EXPECT_EQ(d.reason, "candidato satellite en histéresis");
        d = arbiter.step(towardSatellite(t + c.hysteresis - 1, c.msSinceKey));
        EXPECT_EQ(d.reason, "candidato satellite en histéresis");
        EXPECT_FALSE(d.switched);
        d = arbiter.step(towardSatellite(t + c.hysteresis, c.msSinceKey));
        EXPECT_EQ(d, (ArbiterDecision{Owner::satellite, true, c.hysteresis, "mirada sostenida",
                                      ArbiterDecisionCause::gazeSwitch()}));
        d = arbiter.step(towardSatellite(t + c.hysteresis + 100, c.msSinceKey));
        EXPECT_EQ(d, (ArbiterDecision{Owner::satellite, false, std::nullopt, "señal coincide con propietario",
                                      ArbiterDecisionCause::observation()}));
    }
}

TEST(ArbiterTest, LosingTheTargetDropsTheCandidate) {
    Arbiter arbiter;
    arbiter.step(towardSatellite(0));
    EXPECT_EQ(arbiter.step(healthy(200, eye(0.5, 200), eye(0.5, 200))).reason, "ambigüedad/neutro: mantener");
    // The candidate starts over: no switch at 300 although the first candidate began at 0.
    EXPECT_EQ(arbiter.step(towardSatellite(300)).reason, "candidato satellite iniciado");
    EXPECT_FALSE(arbiter.step(towardSatellite(500)).switched);
    EXPECT_TRUE(arbiter.step(towardSatellite(600)).switched);
}

TEST(ArbiterTest, DesiredTarget) {
    const std::string none = "ambigüedad/neutro: mantener";
    const std::string host = "señal coincide con propietario";
    const std::string satellite = "candidato satellite iniciado";
    const double t = 1000;
    const EyeReport offline{0.9, 0, 0.9, t, false};
    struct Case {
        const char* name;
        std::optional<EyeReport> host;
        std::optional<EyeReport> satellite;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"clear satellite", eye(0.2, t), eye(0.8, t), satellite},
        {"thresholds are inclusive", eye(0.3, t), eye(0.7, t), satellite},
        {"satellite just below high", eye(0.3, t), eye(0.69, t), none},
        {"host just above low", eye(0.31, t), eye(0.8, t), none},
        {"clear host", eye(0.8, t), eye(0.2, t), host},
        {"both high", eye(0.8, t), eye(0.8, t), none},
        {"host neutral share vetoes", eye(0.2, t, 0.9, 0.35), eye(0.8, t), none},
        {"host neutral share below veto", eye(0.2, t, 0.9, 0.34), eye(0.8, t), satellite},
        {"satellite neutral share vetoes", eye(0.2, t), eye(0.8, t, 0.9, 0.35), none},
        {"host confidence too low", eye(0.2, t, 0.59), eye(0.8, t), none},
        {"satellite confidence too low", eye(0.2, t), eye(0.8, t, 0.59), none},
        {"NaN satellite score", eye(0.2, t), eye(nan, t), none},
        {"NaN host score", eye(nan, t), eye(0.8, t), none},
        {"NaN confidence", eye(0.2, t, nan), eye(0.8, t), none},
        {"lone satellite 0.84", std::nullopt, eye(0.84, t), none},
        {"lone satellite 0.85", std::nullopt, eye(0.85, t), satellite},
        {"lone satellite 0.85, unconfident", std::nullopt, eye(0.85, t, 0.59), none},
        {"lone satellite with neutral veto", std::nullopt, eye(0.9, t, 0.9, 0.35), none},
        {"lone host 0.85", eye(0.85, t), std::nullopt, host},
        {"offline host does not count", offline, eye(0.85, t), satellite},
        {"old but not stale report counts", eye(0.2, t - 500), eye(0.8, t), satellite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        const ArbiterDecision d = arbiter.step(healthy(t, c.host, c.satellite));
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.cause, ArbiterDecisionCause::observation());
        EXPECT_FALSE(d.switched);
    }
}

TEST(ArbiterTest, FailuresPutInputOnTheHostInPriorityOrder) {
    const double t = 5000;
    auto base = [&] { return towardSatellite(t); };
    struct Case {
        const char* name;
        ArbiterInput input;
        std::string reason;
        ArbiterSafetyCause cause;
    };
    std::vector<Case> cases;
    {
        ArbiterInput in = base();
        in.linkAlive = false;
        in.hostReady = false;
        cases.push_back({"link first", in, "fallo: enlace caído", ArbiterSafetyCause::linkUnavailable});
    }
    {
        ArbiterInput in = base();
        in.hostReady = false;
        in.satelliteReady = false;
        cases.push_back({"host readiness", in, "fallo: host no listo (calibración/agente)",
                         ArbiterSafetyCause::hostNotReady});
    }
    {
        ArbiterInput in = base();
        in.satelliteReady = false;
        in.host->sampleAtMs = t - 501;
        cases.push_back({"satellite readiness", in, "fallo: satélite no listo (sesión/permisos)",
                         ArbiterSafetyCause::satelliteNotReady});
    }
    {
        ArbiterInput in = base();
        in.host->sampleAtMs = t - 2001;
        in.satellite->sampleAtMs = t - 2001;
        cases.push_back({"stale host", in, "fallo: score caducado (host)", ArbiterSafetyCause::staleHostScore});
    }
    {
        ArbiterInput in = base();
        in.satellite->sampleAtMs = t - 2001;
        cases.push_back({"stale satellite", in, "fallo: score caducado (satellite)",
                         ArbiterSafetyCause::staleSatelliteScore});
    }
    {
        ArbiterInput in = base();
        in.host->cameraOperational = false;
        in.satellite->sampleAtMs = nan;  // a NaN age is neither fresh nor stale
        cases.push_back({"no fresh report", in, "fallo: sin cámaras operativas", ArbiterSafetyCause::camerasUnavailable});
    }
    {
        ArbiterInput in = healthy(t, std::nullopt, std::nullopt);
        cases.push_back({"no reports", in, "fallo: sin cámaras operativas", ArbiterSafetyCause::camerasUnavailable});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool satelliteOwned : {false, true}) {
            Arbiter arbiter;
            if (satelliteOwned) switchToSatellite(arbiter, 0);
            ArbiterInput in = c.input;
            const ArbiterDecision d = arbiter.step(in);
            EXPECT_EQ(d, (ArbiterDecision{Owner::host, satelliteOwned, std::nullopt, c.reason,
                                          ArbiterDecisionCause::safetyFallback(c.cause)}));
            EXPECT_EQ(arbiter.owner(), Owner::host);
            EXPECT_TRUE(arbiter.isRearming());
            EXPECT_FALSE(arbiter.readyForMeasurement());
        }
    }
}

// A busy machine delivers samples late; while they still come the owner holds, and only a computer
// whose samples stopped for longer than the stale limit sends input home.
TEST(ArbiterTest, LateEvidenceHoldsTheOwnerUntilItIsStale) {
    const std::string hold = "muestra tardía: mantener";
    struct Case {
        const char* name;
        double hostAge, satelliteAge;
        bool hostCamera;
        std::string reason;
        std::optional<ArbiterSafetyCause> failure;
    };
    const Case cases[] = {
        {"host just late", 501, 0, true, hold, std::nullopt},
        {"host late up to the stale limit", 2000, 0, true, hold, std::nullopt},
        {"satellite late", 0, 1200, true, hold, std::nullopt},
        {"both late", 900, 900, true, hold, std::nullopt},
        {"a late satellite alone is still a camera", 0, 1500, false, hold, std::nullopt},
        {"host stopped", 2001, 0, true, "fallo: score caducado (host)", ArbiterSafetyCause::staleHostScore},
        {"satellite stopped", 600, 2001, true, "fallo: score caducado (satellite)",
         ArbiterSafetyCause::staleSatelliteScore},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        const double t = switchToSatellite(arbiter, 0) + 3000;
        ArbiterInput in = towardHost(t);
        in.host->sampleAtMs = t - c.hostAge;
        in.host->cameraOperational = c.hostCamera;
        in.satellite->sampleAtMs = t - c.satelliteAge;
        const ArbiterDecision d = arbiter.step(in);
        EXPECT_EQ(d.reason, c.reason);
        if (c.failure) {
            EXPECT_EQ(d, (ArbiterDecision{Owner::host, true, std::nullopt, c.reason,
                                          ArbiterDecisionCause::safetyFallback(*c.failure)}));
            EXPECT_TRUE(arbiter.isRearming());
        } else {
            EXPECT_EQ(d, (ArbiterDecision{Owner::satellite, false, std::nullopt, hold,
                                          ArbiterDecisionCause::observation()}));
            EXPECT_TRUE(arbiter.readyForMeasurement());
        }
    }
}

// Late evidence holds a switch under way and a re-arm run where they are: slower, never undone.
TEST(ArbiterTest, LateEvidenceDelaysASwitchAndARearmWithoutUndoingThem) {
    {
        Arbiter arbiter;
        EXPECT_EQ(arbiter.step(towardSatellite(0)).reason, "candidato satellite iniciado");
        // The host's sample is late; the satellite's fresh report alone would not decide.
        EXPECT_EQ(arbiter.step(healthy(100, eye(0.9, -600), eye(0.9, 100))).reason, "muestra tardía: mantener");
        EXPECT_EQ(arbiter.step(towardSatellite(300)).reason, "mirada sostenida");
    }
    {
        Arbiter arbiter;
        arbiter.beginFreshEvidenceRearm(0);
        EXPECT_EQ(arbiter.step(towardSatellite(100)).reason, "rearmando (1/5)");
        EXPECT_EQ(arbiter.step(towardSatellite(200)).reason, "rearmando (2/5)");
        EXPECT_EQ(arbiter.step(healthy(900, eye(0.2, 300), eye(0.8, 900))),
                  (ArbiterDecision{Owner::host, false, std::nullopt, "rearmando (2/5): muestra tardía",
                                   ArbiterDecisionCause::rearming()}));
        EXPECT_EQ(arbiter.step(towardSatellite(1000)).reason, "rearmando (3/5)");
    }
}

TEST(ArbiterTest, SafetyFlags) {
    struct Case {
        const char* name;
        bool secure, hostLocked, satelliteLocked, staleHost;
        std::string reason;
        ArbiterSafetyCause cause;
        bool rearms;
    };
    const std::vector<Case> cases = {
        {"secure input wins", true, true, true, false, "entrada segura activa", ArbiterSafetyCause::secureInput, false},
        {"host locked", false, true, true, false, "host bloqueado", ArbiterSafetyCause::hostLocked, false},
        {"satellite locked", false, false, true, false, "satélite bloqueado", ArbiterSafetyCause::satelliteLocked,
         false},
        {"secure input with stale host", true, false, false, true, "entrada segura activa; fallo: score caducado (host)",
         ArbiterSafetyCause::secureInput, true},
        {"satellite locked with stale host", false, false, true, true,
         "satélite bloqueado; fallo: score caducado (host)", ArbiterSafetyCause::satelliteLocked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        const double t = switchToSatellite(arbiter, 0) + 1000;
        ArbiterInput in = towardSatellite(t);
        in.hostSecureInput = c.secure;
        in.hostLocked = c.hostLocked;
        in.satelliteLocked = c.satelliteLocked;
        if (c.staleHost) in.host->sampleAtMs = t - 2001;
        EXPECT_EQ(arbiter.step(in), (ArbiterDecision{Owner::host, true, std::nullopt, c.reason,
                                                     ArbiterDecisionCause::safetyFallback(c.cause)}));
        EXPECT_EQ(arbiter.isRearming(), c.rearms);
        // Once the flag clears, a safety flag alone lets the arbiter decide at once; the candidate
        // it held before was dropped, so the gaze toward the satellite starts a new one.
        const ArbiterDecision next = arbiter.step(towardSatellite(t + 100));
        EXPECT_EQ(next.reason, c.rearms ? "rearmando (1/5)" : "candidato satellite iniciado");
    }
}

// Link down while the satellite owns input, then five fresh confident samples re-arm.
TEST(ArbiterTest, LinkLossAndRearming) {
    Arbiter arbiter;
    double t = switchToSatellite(arbiter, 0);

    ArbiterInput down = towardSatellite(t + 100);
    down.linkAlive = false;
    EXPECT_TRUE(arbiter.step(down).switched);
    down.nowMs = t + 200;
    const ArbiterDecision again = arbiter.step(down);
    EXPECT_EQ(again, (ArbiterDecision{Owner::host, false, std::nullopt, "fallo: enlace caído",
                                      ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::linkUnavailable)}));
    const double failedAt = t + 200;

    auto rearming = [](std::string reason) {
        return ArbiterDecision{Owner::host, false, std::nullopt, std::move(reason), ArbiterDecisionCause::rearming()};
    };
    // A sample taken before the failure is not new.
    EXPECT_EQ(arbiter.step(healthy(failedAt + 50, eye(0.2, failedAt - 10), eye(0.8, failedAt))),
              rearming("rearmando (0/5): sin muestra nueva"));
    double sampleAt = failedAt + 100;
    for (int n = 1; n <= 4; ++n, sampleAt += 100) {
        EXPECT_EQ(arbiter.step(towardSatellite(sampleAt)), rearming("rearmando (" + std::to_string(n) + "/5)"));
        // A second step with the same newest sample counts nothing.
        EXPECT_EQ(arbiter.step(healthy(sampleAt + 50, eye(0.2, sampleAt), eye(0.8, sampleAt))),
                  rearming("rearmando (" + std::to_string(n) + "/5): sin muestra nueva"));
        EXPECT_TRUE(arbiter.isRearming());
    }
    // The fifth sample re-arms and the same step decides.
    EXPECT_EQ(arbiter.step(towardSatellite(sampleAt)).reason, "candidato satellite iniciado");
    EXPECT_FALSE(arbiter.isRearming());
    EXPECT_TRUE(arbiter.readyForMeasurement());
}

TEST(ArbiterTest, RearmRunRestarts) {
    struct Sample {
        double at;
        double hostScore, satelliteScore, confidence;
        std::string reason;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
    };
    const std::vector<Case> cases = {
        {"low confidence resets the run",
         {{100, 0.2, 0.8, 0.9, "rearmando (1/5)"},
          {200, 0.2, 0.8, 0.9, "rearmando (2/5)"},
          {300, 0.2, 0.8, 0.5, "rearmando: muestra nueva con confianza baja"},
          {400, 0.2, 0.8, 0.9, "rearmando (1/5)"}}},
        {"a run longer than the window restarts",
         {{100, 0.2, 0.8, 0.9, "rearmando (1/5)"},
          {1000, 0.2, 0.8, 0.9, "rearmando (2/5)"},
          {2100, 0.2, 0.8, 0.9, "rearmando (3/5)"},
          {2101, 0.2, 0.8, 0.9, "rearmando (1/5)"}}},
        {"neutral direction counts as a direction",
         {{100, 0.5, 0.5, 0.9, "rearmando (1/5)"},
          {200, 0.5, 0.6, 0.9, "rearmando (2/5)"},
          {300, 0.5, 0.8, 0.9, "rearmando (1/5)"}}},
        // The direction change at 1500 starts a new run whose window starts at 1500, so the run
        // from 1500 to 3400 fits in 2 s and completes.
        {"a direction change restarts the run and its window",
         {{100, 0.8, 0.2, 0.9, "rearmando (1/5)"},
          {1500, 0.2, 0.8, 0.9, "rearmando (1/5)"},
          {2200, 0.2, 0.8, 0.9, "rearmando (2/5)"},
          {2600, 0.2, 0.8, 0.9, "rearmando (3/5)"},
          {3000, 0.2, 0.8, 0.9, "rearmando (4/5)"},
          {3400, 0.2, 0.8, 0.9, "candidato satellite iniciado"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        arbiter.beginFreshEvidenceRearm(0);
        for (const Sample& s : c.samples) {
            SCOPED_TRACE(s.at);
            const ArbiterDecision d =
                arbiter.step(healthy(s.at, eye(s.hostScore, s.at, s.confidence), eye(s.satelliteScore, s.at, s.confidence)));
            EXPECT_EQ(d.reason, s.reason);
        }
    }
}

TEST(ArbiterTest, ThirdSwitchWithinWindowFreezes) {
    Arbiter arbiter;
    // Switches at 300 (satellite), 1600 (host), 2900 (satellite): three within 10 s.
    switchToSatellite(arbiter, 0);
    arbiter.step(towardHost(1300));
    EXPECT_TRUE(arbiter.step(towardHost(1600)).switched);
    arbiter.step(towardSatellite(2600));
    EXPECT_TRUE(arbiter.step(towardSatellite(2900)).switched);
    EXPECT_EQ(arbiter.owner(), Owner::satellite);

    const ArbiterDecision frozen{Owner::satellite, false, std::nullopt, "congelado por ping-pong",
                                 ArbiterDecisionCause::observation()};
    EXPECT_EQ(arbiter.step(towardHost(3000)), frozen);
    EXPECT_EQ(arbiter.step(towardHost(20000)), frozen);
    EXPECT_EQ(arbiter.step(towardHost(2900 + 30000 - 1)), frozen);
    // The freeze ends at 32900; the candidate held before the freeze is gone, so it starts anew.
    EXPECT_EQ(arbiter.step(towardHost(32900)).reason, "candidato host iniciado");
    EXPECT_EQ(arbiter.step(towardHost(33100)).reason, "candidato host en histéresis");
    EXPECT_TRUE(arbiter.step(towardHost(33200)).switched);
}

TEST(ArbiterTest, SwitchesOutsideTheWindowDoNotFreeze) {
    Arbiter arbiter;
    switchToSatellite(arbiter, 0);  // 300
    arbiter.step(towardHost(5000));
    EXPECT_TRUE(arbiter.step(towardHost(5300)).switched);
    arbiter.step(towardSatellite(10001));
    EXPECT_TRUE(arbiter.step(towardSatellite(10301)).switched);  // 10301 − 300 > 10000
    EXPECT_EQ(arbiter.step(towardHost(10400)).reason, "candidato host iniciado");
}

TEST(ArbiterTest, AbsenceAnchorsToHost) {
    struct Case {
        const char* name;
        bool satelliteOwned;
        std::string absentReason;
    };
    for (const Case& c : {Case{"satellite owned", true, "ausente: anclado a host"}, Case{"host owned", false, "ausente"}}) {
        SCOPED_TRACE(c.name);
        Arbiter arbiter;
        if (c.satelliteOwned) switchToSatellite(arbiter, 0);
        const Owner before = arbiter.owner();
        const double t = 1000;
        // Fresh reports, but too unconfident to show the user present.
        auto dim = [](double now) { return healthy(now, eye(0.2, now, 0.4), eye(0.8, now, 0.4)); };
        EXPECT_EQ(arbiter.step(dim(t)), (ArbiterDecision{before, false, std::nullopt, "sin presencia",
                                                         ArbiterDecisionCause::observation()}));
        EXPECT_EQ(arbiter.step(dim(t + 4999)).reason, "sin presencia");
        EXPECT_EQ(arbiter.step(dim(t + 5000)),
                  (ArbiterDecision{Owner::host, c.satelliteOwned, std::nullopt, c.absentReason,
                                   ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::userAbsent)}));
        EXPECT_TRUE(arbiter.isUserAbsent());
        EXPECT_FALSE(arbiter.readyForMeasurement());
        EXPECT_EQ(arbiter.step(dim(t + 9000)).reason, "sin presencia");

        // Presence returns at 11000 and must hold 1.5 s.
        EXPECT_EQ(arbiter.step(towardSatellite(11000)).reason, "presencia aún no estable");
        EXPECT_EQ(arbiter.step(towardSatellite(12499)).reason, "presencia aún no estable");
        EXPECT_EQ(arbiter.step(dim(12450 + 50)).reason, "sin presencia");
        EXPECT_EQ(arbiter.step(towardSatellite(12600)).reason, "presencia aún no estable");
        EXPECT_EQ(arbiter.step(towardSatellite(14100)).reason, "candidato satellite iniciado");
        EXPECT_FALSE(arbiter.isUserAbsent());
    }
}

TEST(ArbiterTest, FreshEvidenceRearmKeepsTheFreeze) {
    Arbiter arbiter;
    switchToSatellite(arbiter, 0);
    arbiter.step(towardHost(1300));
    arbiter.step(towardHost(1600));
    arbiter.step(towardSatellite(2600));
    arbiter.step(towardSatellite(2900));  // third switch: frozen until 32900

    arbiter.beginFreshEvidenceRearm(3000);
    EXPECT_EQ(arbiter.owner(), Owner::host);
    EXPECT_TRUE(arbiter.isRearming());
    for (int n = 1; n <= 4; ++n) arbiter.step(towardSatellite(3000 + n * 100));
    EXPECT_EQ(arbiter.step(towardSatellite(3500)).reason, "congelado por ping-pong");
    EXPECT_FALSE(arbiter.isRearming());
}

TEST(ArbiterTest, CauseDescriptions) {
    EXPECT_EQ(ArbiterDecisionCause::safetyFallback(ArbiterSafetyCause::staleSatelliteScore).description(),
              "safetyFallback(staleSatelliteScore)");
    EXPECT_EQ(ArbiterDecisionCause::gazeSwitch().description(), "gazeSwitch");
    EXPECT_EQ(ownerFromRawValue("satellite"), Owner::satellite);
    EXPECT_EQ(ownerFromRawValue("Host"), std::nullopt);
    EXPECT_EQ(rawValue(Owner::host), "host");
}

}  // namespace
}  // namespace veltrin

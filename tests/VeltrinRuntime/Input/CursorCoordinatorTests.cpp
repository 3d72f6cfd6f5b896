#include "VeltrinRuntime/Input/CursorCoordinator.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "LeaseModel/TestValues.hpp"

namespace veltrin {
namespace {

using namespace test;

CursorPoint point(double x, double y) { return must(CursorPoint::make(x, y)); }
CursorBounds bounds(double x, double y, double w, double h) { return must(CursorBounds::make(x, y, w, h)); }
CursorOwnershipToken token(std::uint8_t sessionFill, std::uint64_t epochRaw) {
    return CursorOwnershipToken{session(sessionFill), epoch(epochRaw)};
}
PointerDelta individual(std::int64_t dx, std::int64_t dy) {
    return must(PointerDelta::make(dx, dy, PointerDeltaKind::individual));
}

// A window system in memory: a cursor that moves and hides when the test lets it.
class FakeCursorBackend : public CursorBackend {
public:
    std::optional<CursorPoint> position = point(300, 200);
    std::optional<CursorDisplayGeometry> geometry =
        must(CursorDisplayGeometry::make({bounds(0, 0, 1920, 1080), bounds(1920, 0, 1280, 1024)}, 0));
    bool acceptsMoves = true;
    bool acceptsVisibility = true;
    bool hidden = false;
    std::vector<CursorPoint> moves;

    std::optional<CursorPoint> currentPosition() override { return position; }
    std::optional<CursorDisplayGeometry> displayGeometry() override { return geometry; }
    bool move(const CursorPoint& to) override {
        if (!acceptsMoves) return false;
        moves.push_back(to);
        position = to;
        return true;
    }
    bool setHiddenUntilMouseMoves(bool hide) override {
        if (!acceptsVisibility) return false;
        hidden = hide;
        return true;
    }
};

struct Rig {
    std::shared_ptr<FakeCursorBackend> backend = std::make_shared<FakeCursorBackend>();
    CursorCoordinator coordinator{backend};
};

TEST(CursorCoordinator, ParksOncePerEpochAndRestoresWhereTheCursorWas) {
    Rig rig;
    ASSERT_TRUE(rig.coordinator.commitHostRoutingToSatellite(token(1, 1)).has_value());
    ASSERT_TRUE(rig.coordinator.commitHostRoutingToSatellite(token(1, 1)).has_value());
    EXPECT_EQ(rig.backend->moves, std::vector<CursorPoint>{point(1919, 1079)});
    EXPECT_TRUE(rig.backend->hidden);
    // A second token relabels the park without moving the cursor.
    ASSERT_TRUE(rig.coordinator.commitHostRoutingToSatellite(token(1, 2)).has_value());
    EXPECT_EQ(rig.backend->moves.size(), 1u);
    EXPECT_EQ(rig.coordinator.snapshot(),
              (CursorCoordinatorSnapshot{true, token(1, 2), point(300, 200), std::nullopt}));
    // The first epoch's restore no longer counts.
    ASSERT_TRUE(rig.coordinator.commitReturnToHost(token(1, 1)).has_value());
    EXPECT_TRUE(rig.coordinator.snapshot().hostCursorIsParked);
    ASSERT_TRUE(rig.coordinator.apply(CursorIntent::restoreAfterHostSettlement(token(1, 2))).has_value());
    EXPECT_EQ(rig.backend->position, point(300, 200));
    EXPECT_FALSE(rig.backend->hidden);
    EXPECT_EQ(rig.coordinator.snapshot(), CursorCoordinatorSnapshot{});
    // Unparked: restores do nothing.
    ASSERT_TRUE(rig.coordinator.cleanup().has_value());
    ASSERT_TRUE(rig.coordinator.commitReturnToHost(token(1, 2)).has_value());
    EXPECT_EQ(rig.backend->moves.size(), 2u);
}

TEST(CursorCoordinator, CleanupRestoresWhateverParkIsInForce) {
    Rig rig;
    ASSERT_TRUE(rig.coordinator.apply(CursorIntent::parkAfterRemoteCommit(token(3, 9))).has_value());
    ASSERT_TRUE(rig.coordinator.cleanup().has_value());
    EXPECT_EQ(rig.backend->position, point(300, 200));
    EXPECT_FALSE(rig.backend->hidden);
    EXPECT_FALSE(rig.coordinator.snapshot().hostCursorIsParked);
}

TEST(CursorCoordinator, AFailedParkRemembersNothing) {
    struct Case {
        std::string name;
        std::function<void(FakeCursorBackend&)> breakIt;
        CursorCoordinatorError expected;
        std::size_t moves;
    };
    const std::vector<Case> cases = {
        {"position unknown", [](FakeCursorBackend& b) { b.position.reset(); },
         CursorCoordinatorError::cursorPositionUnavailable, 0},
        {"no displays", [](FakeCursorBackend& b) { b.geometry.reset(); }, CursorCoordinatorError::noDisplayGeometry, 0},
        {"move refused", [](FakeCursorBackend& b) { b.acceptsMoves = false; },
         CursorCoordinatorError::backendRejectedMove, 0},
        // Warped to the corner, then back where it was.
        {"hiding refused", [](FakeCursorBackend& b) { b.acceptsVisibility = false; },
         CursorCoordinatorError::backendRejectedVisibility, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Rig rig;
        test.breakIt(*rig.backend);
        auto parked = rig.coordinator.commitHostRoutingToSatellite(token(1, 1));
        ASSERT_FALSE(parked.has_value());
        EXPECT_EQ(parked.error(), test.expected);
        EXPECT_EQ(rig.coordinator.snapshot(), CursorCoordinatorSnapshot{});
        EXPECT_EQ(rig.backend->moves.size(), test.moves);
        if (test.moves == 2) {
            EXPECT_EQ(rig.backend->moves.back(), point(300, 200));
        }
    }
}

TEST(CursorCoordinator, AFailedRestoreKeepsTheParkForAnotherTry) {
    for (const bool failVisibility : {true, false}) {
        SCOPED_TRACE(failVisibility ? "showing refused" : "move refused");
        Rig rig;
        ASSERT_TRUE(rig.coordinator.commitHostRoutingToSatellite(token(1, 1)).has_value());
        (failVisibility ? rig.backend->acceptsVisibility : rig.backend->acceptsMoves) = false;
        auto restored = rig.coordinator.commitReturnToHost(token(1, 1));
        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error(), failVisibility ? CursorCoordinatorError::backendRejectedVisibility
                                                   : CursorCoordinatorError::backendRejectedMove);
        EXPECT_EQ(rig.coordinator.snapshot().ownershipToken, token(1, 1));
        EXPECT_EQ(rig.coordinator.snapshot().savedHostPosition, point(300, 200));
        rig.backend->acceptsVisibility = rig.backend->acceptsMoves = true;
        ASSERT_TRUE(rig.coordinator.cleanup().has_value());
        EXPECT_EQ(rig.backend->position, point(300, 200));
        EXPECT_FALSE(rig.coordinator.snapshot().hostCursorIsParked);
    }
}

TEST(CursorCoordinator, RemoteDeltasStartAtThePrimaryCentreAndStayOnTheDisplays) {
    Rig rig;
    auto accumulated = rig.coordinator.applyRemotePointerDelta(must(PointerDelta::make(1, 0, PointerDeltaKind::accumulated)));
    ASSERT_FALSE(accumulated.has_value());
    EXPECT_EQ(accumulated.error(), CursorCoordinatorError::invalidPointerDeltaKind);
    EXPECT_EQ(rig.coordinator.applyRemotePointerDelta(individual(10, -20)), point(970, 520));
    EXPECT_EQ(rig.coordinator.applyRemotePointerDelta(individual(100'000, 0)),
              point(std::nextafter(3200.0, 0.0), 520));
    EXPECT_EQ(rig.coordinator.snapshot().destinationPosition, point(std::nextafter(3200.0, 0.0), 520));
    rig.backend->acceptsMoves = false;
    auto refused = rig.coordinator.applyRemotePointerDelta(individual(-5, 0));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), CursorCoordinatorError::backendRejectedMove);
    EXPECT_EQ(rig.coordinator.snapshot().destinationPosition, point(std::nextafter(3200.0, 0.0), 520));
}

TEST(CursorGeometry, ParkingPoints) {
    EXPECT_EQ(bounds(0, 0, 1, 1).parkingPoint(), point(0.5, 0.5));
    EXPECT_EQ(bounds(0, 0, 1920, 1080).parkingPoint(), point(1919, 1079));
    EXPECT_EQ(bounds(-1280, 40, 1280, 1024).parkingPoint(), point(-1, 1063));
    EXPECT_EQ(bounds(10, 10, 1.5, 800).parkingPoint(), point(10.75, 809));
}

TEST(CursorGeometry, ClampingToTheDisplays) {
    const CursorDisplayGeometry side = must(CursorDisplayGeometry::make({bounds(0, 0, 100, 100), bounds(100, 0, 100, 50)}, 1));
    const CursorDisplayGeometry apart = must(CursorDisplayGeometry::make({bounds(0, 0, 100, 100), bounds(200, 0, 100, 100)}, 0));
    const CursorDisplayGeometry diagonal =
        must(CursorDisplayGeometry::make({bounds(10, 0, 10, 10), bounds(0, 10, 10, 10)}, 0));
    const CursorDisplayGeometry alone = must(CursorDisplayGeometry::make({bounds(0, 0, 100, 100)}, 0));
    struct Case {
        std::string name;
        CursorDisplayGeometry geometry;
        CursorPoint in;
        CursorPoint out;
    };
    const std::vector<Case> cases = {
        {"inside stays", side, point(99.5, 99), point(99.5, 99)},
        {"x = maxX with no neighbour", alone, point(100, 10), point(std::nextafter(100.0, 0.0), 10)},
        {"x = maxX lies on the neighbour", side, point(100, 10), point(100, 10)},
        {"bottom edge", alone, point(10, 100), point(10, std::nextafter(100.0, 0.0))},
        {"below the shorter neighbour goes to the nearer candidate", side, point(150, 80),
         point(150, std::nextafter(50.0, 0.0))},
        {"left of everything", side, point(-5, -5), point(0, 0)},
        {"between two displays, nearer the second", apart, point(160, 50), point(200, 50)},
        {"just nearer the second across the gap", apart, point(150, 50), point(200, 50)},
        {"equally near two displays, the first wins", diagonal, point(5, 5), point(10, 5)},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.geometry.clamped(test.in), test.out);
    }
}

TEST(CursorGeometry, ConstructionRefusesWhatIsNotAFinitePointOrDisplay) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CursorPoint::make(nan, 0).error(), CursorCoordinatorError::invalidPoint);
    EXPECT_EQ(CursorPoint::make(0, -inf).error(), CursorCoordinatorError::invalidPoint);
    EXPECT_EQ(point(1e308, 0).applying(0, 0), point(1e308, 0));
    const std::vector<std::array<double, 4>> badBounds = {
        {0, 0, 0, 10}, {0, 0, 10, -1}, {nan, 0, 10, 10}, {0, inf, 10, 10}, {0, 0, nan, 10}, {1e308, 0, 1.7e308, 1}};
    for (const auto& b : badBounds) {
        EXPECT_EQ(CursorBounds::make(b[0], b[1], b[2], b[3]).error(), CursorCoordinatorError::invalidBounds);
    }
    EXPECT_EQ(CursorDisplayGeometry::make({}, 0).error(), CursorCoordinatorError::noDisplayGeometry);
    EXPECT_EQ(CursorDisplayGeometry::make({bounds(0, 0, 1, 1)}, 1).error(), CursorCoordinatorError::noDisplayGeometry);
    EXPECT_EQ(CursorDisplayGeometry::make({bounds(0, 0, 1, 1)}, -1).error(), CursorCoordinatorError::noDisplayGeometry);
    // −0 and +0 are one point.
    EXPECT_EQ(point(-0.0, 0.0), point(0.0, -0.0));
    EXPECT_EQ(std::hash<CursorPoint>{}(point(-0.0, 0.0)), std::hash<CursorPoint>{}(point(0.0, -0.0)));
    EXPECT_TRUE(bounds(0, 0, 10, 10).contains(point(0, 9.999)));
    EXPECT_FALSE(bounds(0, 0, 10, 10).contains(point(10, 0)));
    EXPECT_EQ(bounds(-10, 4, 10, 8).center(), point(-5, 8));
}

TEST(CursorIntent, CasesTokensAndEquality) {
    const CursorIntent park = CursorIntent::parkAfterRemoteCommit(token(1, 2));
    const CursorIntent restore = CursorIntent::restoreAfterHostSettlement(token(1, 2));
    EXPECT_EQ(park.kind(), CursorIntent::Case::parkAfterRemoteCommit);
    EXPECT_EQ(restore.token(), token(1, 2));
    EXPECT_NE(park, restore);
    EXPECT_NE(park, CursorIntent::parkAfterRemoteCommit(token(2, 2)));
    EXPECT_EQ(restore.description(), "restoreAfterHostSettlement");
    std::unordered_set<CursorIntent> set{park, restore, park};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace veltrin

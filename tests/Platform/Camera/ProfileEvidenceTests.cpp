#include <gtest/gtest.h>

#include "ArbiterCore/ArbiterConfig.hpp"
#include "Platform/Camera/FaceConfidence.hpp"
#include "Platform/Camera/ProfileEvidence.hpp"

namespace veltrin {
namespace {

TEST(ProfileEvidence, AProfileIsDoubtfulOnlyWhereTheFrontalCascadesWindowsOutnumberItsOwn) {
    struct Case {
        ProfileEvidence evidence;
        bool doubtful;
    };
    // Counts as the analyser found them over faces of the wide set, and the edges.
    const Case cases[] = {
        {{.profileWindows = 0, .frontalWindows = 0}, false},    // nothing seen: no doubt either
        {{.profileWindows = 25, .frontalWindows = 0}, false},   // a face turned 63 degrees
        {{.profileWindows = 3, .frontalWindows = 0}, false},    // one turned 67: a few windows decide nothing
        {{.profileWindows = 14, .frontalWindows = 10}, false},  // one turned 72 that shows much of its front
        {{.profileWindows = 0, .frontalWindows = 8}, false},
        {{.profileWindows = 0, .frontalWindows = 9}, true},
        {{.profileWindows = 4, .frontalWindows = 20}, true},    // a face turned 25 degrees
        {{.profileWindows = 40, .frontalWindows = 40}, false},  // just under the share
        {{.profileWindows = 40, .frontalWindows = 41}, true},   // just over it
        {{.profileWindows = -5, .frontalWindows = 9}, true},    // a negative count is none
        {{.profileWindows = 0, .frontalWindows = -20}, false},
    };
    const double sure = ArbiterConfig{}.minSwitchConfidence;
    for (const Case& c : cases) {
        const double confidence = profileConfidence(c.evidence);
        EXPECT_EQ(confidence, c.doubtful ? kDoubtfulProfileConfidence : kProfileFaceConfidence)
            << c.evidence.profileWindows << " " << c.evidence.frontalWindows;
    }
    // A doubtful profile is a face there, not a look away to switch on; the others switch.
    EXPECT_GE(kDoubtfulProfileConfidence, 0.5);
    EXPECT_LT(kDoubtfulProfileConfidence, sure);
    EXPECT_GE(kProfileFaceConfidence, sure);
}

}  // namespace
}  // namespace veltrin

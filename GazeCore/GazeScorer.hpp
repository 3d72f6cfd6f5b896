#pragma once

#include "GazeCore/GazeClass.hpp"

#include <deque>
#include <optional>

namespace veltrin {

// Sliding window of the most recent classes (absent for a sample without a class) with
// their confidences.
class GazeScorer {
public:
    // A window size of 0 or less keeps the window empty.
    explicit GazeScorer(int windowSize) : windowSize_(windowSize) {}

    int windowSize() const { return windowSize_; }

    // Appends the entry and drops the oldest one when the window is over its size.
    void add(std::optional<GazeClass> cls, double confidence);

    // Share of entries with that class among all entries (with or without a class);
    // 0 for an empty window.
    double myScreensFraction() const { return fraction(GazeClass::myScreens); }
    double notMyScreensFraction() const { return fraction(GazeClass::notMyScreens); }
    double neutralFraction() const { return fraction(GazeClass::neutral); }
    // Mean confidence of all entries, summed oldest first; 0 for an empty window.
    double confidence() const;

private:
    struct Entry {
        std::optional<GazeClass> cls;
        double confidence;
    };

    double fraction(GazeClass cls) const;

    int windowSize_;
    std::deque<Entry> window_;
};

}  // namespace veltrin

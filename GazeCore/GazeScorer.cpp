#include "GazeCore/GazeScorer.hpp"

namespace veltrin {

void GazeScorer::add(std::optional<GazeClass> cls, double confidence) {
    window_.push_back(Entry{cls, confidence});
    if (window_.size() > static_cast<std::size_t>(windowSize_ > 0 ? windowSize_ : 0)) window_.pop_front();
}

double GazeScorer::fraction(GazeClass cls) const {
    if (window_.empty()) return 0;
    std::size_t count = 0;
    for (const Entry& entry : window_) {
        if (entry.cls == cls) ++count;
    }
    return static_cast<double>(count) / static_cast<double>(window_.size());
}

double GazeScorer::confidence() const {
    if (window_.empty()) return 0;
    double sum = 0;
    for (const Entry& entry : window_) sum += entry.confidence;
    return sum / static_cast<double>(window_.size());
}

}  // namespace veltrin

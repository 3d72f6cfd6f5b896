#include "VeltrinRuntime/Input/LeaseRenewalTimeline.hpp"

#include <cstdio>
#include <utility>

namespace veltrin {

void LeaseRenewalTimeline::begin(std::string_view step, ContinuousInstant at) {
    previous_ = std::move(steps_);
    steps_.clear();
    steps_.emplace_back(std::string(step), at);
}

void LeaseRenewalTimeline::mark(std::string_view step, ContinuousInstant at) {
    if (steps_.empty() || steps_.size() >= stepLimit) return;
    steps_.emplace_back(std::string(step), at);
}

std::uint64_t LeaseRenewalTimeline::spanMilliseconds() const {
    if (steps_.empty()) return 0;
    return steps_.back().second.elapsedMilliseconds(steps_.front().second).value_or(0);
}

std::string LeaseRenewalTimeline::description() const { return describe(steps_); }

std::string LeaseRenewalTimeline::previousDescription() const { return describe(previous_); }

std::string LeaseRenewalTimeline::describe(const Steps& steps) {
    if (steps.empty()) return {};
    char first[64];
    std::snprintf(first, sizeof first, "at %.1f ms: ", static_cast<double>(steps.front().second.nanoseconds) / 1e6);
    std::string text = first + steps.front().first;
    for (std::size_t i = 1; i < steps.size(); ++i) {
        const std::uint64_t since = steps[i].second.elapsedMilliseconds(steps[i - 1].second).value_or(0);
        text += ", +" + std::to_string(since) + " " + steps[i].first;
    }
    return text;
}

}  // namespace veltrin

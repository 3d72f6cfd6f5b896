#include "Platform/X11/CGEventProbeObserver.hpp"

namespace veltrin {

void CGEventProbeObserver::setProbe(const InjectionSelfTestProbe& probe) {
    std::lock_guard guard(lock_);
    probe_ = probe;
}

void CGEventProbeObserver::observe(const InjectionObservedEvent& event) {
    std::lock_guard guard(lock_);
    if (storedObservations_.size() < storedLimit) storedObservations_.push_back(event);
    if (probe_ && event.kind == InjectionObservedEventKind::mouseMoved && event.nonce == probe_->nonce() &&
        event.position && *event.position == probe_->position()) {
        matched_ = true;
    }
}

void CGEventProbeObserver::observe(const X11RawMotion&, bool isProbe) {
    InjectionObservedEvent event{InjectionObservedEventKind::mouseMoved, std::nullopt, std::nullopt};
    if (isProbe) {
        std::lock_guard guard(lock_);
        if (probe_) {
            event.nonce = probe_->nonce();
            event.position = probe_->position();
        }
    }
    observe(event);
}

bool CGEventProbeObserver::matched() const {
    std::lock_guard guard(lock_);
    return matched_;
}

std::vector<InjectionObservedEvent> CGEventProbeObserver::observations() const {
    std::lock_guard guard(lock_);
    return storedObservations_;
}

}  // namespace veltrin

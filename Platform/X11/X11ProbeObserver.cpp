#include "Platform/X11/X11ProbeObserver.hpp"

namespace veltrin {

void X11ProbeObserver::setProbe(const InjectionSelfTestProbe& probe) {
    std::lock_guard guard(lock_);
    probe_ = probe;
}

void X11ProbeObserver::observe(const InjectionObservedEvent& event) {
    std::lock_guard guard(lock_);
    if (storedObservations_.size() < storedLimit) storedObservations_.push_back(event);
    if (probe_ && event.kind == InjectionObservedEventKind::mouseMoved && event.nonce == probe_->nonce() &&
        event.position && *event.position == probe_->position()) {
        matched_ = true;
    }
}

void X11ProbeObserver::observe(const X11RawMotion&, bool isProbe) {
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

bool X11ProbeObserver::matched() const {
    std::lock_guard guard(lock_);
    return matched_;
}

std::vector<InjectionObservedEvent> X11ProbeObserver::observations() const {
    std::lock_guard guard(lock_);
    return storedObservations_;
}

}  // namespace veltrin

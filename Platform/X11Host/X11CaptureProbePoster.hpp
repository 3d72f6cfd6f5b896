#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VeltrinRuntime/Input/CaptureProbePosting.hpp"

namespace veltrin {

class X11Connection;

// The capture probe's private source on an X server. X events carry neither user data nor
// the poster's process, so the probe gets a pointer of its own: a private master device
// (with an invisible cursor) whose XTest pointer posts one zero relative motion. The probe
// event is known by that XTest device's id, this process and the marker; the tap recognises
// it while the probe is pending and, in probe mode, grabs only that device, so the probe is
// swallowed and nobody else's input is touched. release() removes the master; a master left
// by an earlier run is removed before a new one is made.
class X11CaptureProbePoster final : public CaptureProbePosting {
public:
    static constexpr const char* masterName = "veltrin capture probe";

    explicit X11CaptureProbePoster(std::string displayName = {});
    ~X11CaptureProbePoster() override;
    X11CaptureProbePoster(const X11CaptureProbePoster&) = delete;
    X11CaptureProbePoster& operator=(const X11CaptureProbePoster&) = delete;

    std::optional<CapturedEventRecord> prepare(std::uint64_t marker) override;
    bool post() override;
    void release() override;

private:
    std::string displayName_;
    std::unique_ptr<X11Connection> connection_;
    int masterPointer_ = -1;
};

}  // namespace veltrin

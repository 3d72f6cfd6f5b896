#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include <X11/extensions/XInput2.h>

#include "VeltrinRuntime/Input/CapturedEventRecord.hpp"

namespace veltrin {

// The input devices a capture run knows: the physical keyboards and pointers it grabbed,
// and the XTest pointer the capture probe posts through with the probe's marker (0 when
// no probe is pending).
struct X11CaptureSources {
    std::set<int> grabbedDevices;
    int probeDevice = -1;
    std::uint64_t pendingProbeMarker = 0;
    std::int64_t processID = 0;
};

// A grabbed pointer whose axes 0 and 1 report positions (a touchscreen, a pen, a tablet, a
// virtual machine's pointer) rather than moves, and how many of its units make one pixel.
struct X11AbsolutePointer {
    double unitsPerPixelX = 1;
    double unitsPerPixelY = 1;
};

// Fills captured event records from XInput2 events. Pure: no display, no server queries.
// It keeps the little state the records need: the modifier keys held on each grabbed
// keyboard (the flags are read from the keys held by position, never from X modifier
// masks, which depend on the keymap), the Caps Lock state the server last reported, and
// the fraction of pointer motion not yet handed out.
//
// Keys go through the shared virtual key table (X keycode - 8 is the Linux input code);
// keys the table lacks, buttons other than 1-9 and wheel button releases give nothing:
// they stay with the host.
class X11CaptureRecordMapper {
public:
    explicit X11CaptureRecordMapper(X11CaptureSources sources) : sources_(std::move(sources)) {}

    // XI_KeyPress, XI_KeyRelease, XI_ButtonPress and XI_ButtonRelease.
    std::optional<CapturedEventRecord> record(const XIDeviceEvent& event);
    // XI_RawKeyPress, XI_RawKeyRelease, XI_RawButtonPress and XI_RawButtonRelease: as the
    // device event they stand for.
    // XI_RawMotion: a pointer move by the server's (accelerated) motion of axes 0 and 1; for
    // an absolute pointer, by the change of its position since its last report (none after
    // a button press). Never beyond what one pointer delta may carry.
    std::optional<CapturedEventRecord> record(const XIRawEvent& event);

    // The flags of the held modifier keys and the Caps Lock state.
    std::uint64_t currentFlags() const;

    // A keyboard or pointer grabbed, or gone, during the run.
    void addGrabbedDevice(int device, std::optional<X11AbsolutePointer> absolute = std::nullopt);
    void removeGrabbedDevice(int device);

    // The flag a held modifier key sets, by its virtual key code; 0 for other keys.
    static std::uint64_t modifierFlag(std::uint16_t virtualCode);

private:
    void stampSource(CapturedEventRecord& record, int sourceDevice) const;
    std::optional<CapturedEventRecord> keyRecord(const XIDeviceEvent& event);
    std::optional<CapturedEventRecord> buttonRecord(const XIDeviceEvent& event) const;

    X11CaptureSources sources_;
    std::set<std::pair<int, std::uint16_t>> heldModifiers_;  // (device, virtual key code)
    bool capsLockLocked_ = false;
    std::map<int, std::pair<double, double>> motionRemainders_;  // per grabbed device: x, y
    struct AbsoluteTrack {
        X11AbsolutePointer pointer;
        std::optional<double> last[2];  // the position last reported on each axis
    };
    std::map<int, AbsoluteTrack> absolutePointers_;
};

}  // namespace veltrin

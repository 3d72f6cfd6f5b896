#include "Platform/X11Host/X11CaptureProbePoster.hpp"

#include <cstring>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "Platform/X11/X11Connection.hpp"

namespace veltrin {

namespace {

// The master pointers named `name`, and the XTest pointer attached to each.
struct ProbeMaster {
    int pointer = -1;
    int xtestPointer = -1;
};

std::vector<ProbeMaster> probeMasters(Display* display, std::string_view name) {
    std::vector<ProbeMaster> masters;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (!devices) return masters;
    for (int i = 0; i < count; ++i) {
        if (devices[i].use != XIMasterPointer || !devices[i].name) continue;
        const std::string_view deviceName = devices[i].name;
        if (deviceName != std::string(name) + " pointer") continue;
        ProbeMaster master{devices[i].deviceid, -1};
        const std::string xtestName = std::string(name) + " XTEST pointer";
        for (int j = 0; j < count; ++j) {
            if (devices[j].use == XISlavePointer && devices[j].attachment == master.pointer && devices[j].name &&
                xtestName == devices[j].name) {
                master.xtestPointer = devices[j].deviceid;
            }
        }
        masters.push_back(master);
    }
    XIFreeDeviceInfo(devices);
    return masters;
}

void removeProbeMaster(Display* display, int pointer) {
    XIRemoveMasterInfo remove{};
    remove.type = XIRemoveMaster;
    remove.deviceid = pointer;
    remove.return_mode = XIFloating;
    XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
}

}  // namespace

X11CaptureProbePoster::X11CaptureProbePoster(std::string displayName) : displayName_(std::move(displayName)) {}

X11CaptureProbePoster::~X11CaptureProbePoster() { release(); }

std::optional<CapturedEventRecord> X11CaptureProbePoster::prepare(std::uint64_t marker) {
    if (connection_) return std::nullopt;
    connection_ = X11Connection::open(displayName_);
    if (!connection_) return std::nullopt;
    Display* display = connection_->display();
    int opcode = 0, event = 0, error = 0;
    int major = 2, minor = 2;
    int xtestEvent = 0, xtestError = 0, xtestMajor = 0, xtestMinor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success ||
        !XTestQueryExtension(display, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor)) {
        release();
        return std::nullopt;
    }

    // A master left behind by a run that ended without its clean-up.
    for (const auto& leftover : probeMasters(display, masterName)) removeProbeMaster(display, leftover.pointer);

    std::string name = masterName;
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = name.data();
    add.send_core = True;
    add.enable = True;
    if (XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1) != Success ||
        !connection_->sync()) {
        release();
        return std::nullopt;
    }
    const auto masters = probeMasters(display, masterName);
    if (masters.size() != 1 || masters[0].xtestPointer < 0) {
        masterPointer_ = masters.empty() ? -1 : masters[0].pointer;
        release();
        return std::nullopt;
    }
    masterPointer_ = masters[0].pointer;

    // An invisible cursor, so the private pointer never shows; XTest on this connection
    // then posts through the private master's XTest pointer.
    const Window root = DefaultRootWindow(display);
    const Pixmap blank = XCreatePixmap(display, root, 1, 1, 1);
    XColor black{};
    const Cursor invisible = XCreatePixmapCursor(display, blank, blank, &black, &black, 0, 0);
    XIDefineCursor(display, masterPointer_, root, invisible);
    XFreeCursor(display, invisible);
    XFreePixmap(display, blank);
    XISetClientPointer(display, None, masterPointer_);
    if (!connection_->sync()) {
        release();
        return std::nullopt;
    }

    CapturedEventRecord record{};
    record.type = 5;  // a pointer move
    record.sourceStateID = masters[0].xtestPointer;
    record.sourceUnixProcessID = static_cast<std::int64_t>(::getpid());
    record.sourceUserData = marker;
    return record;
}

bool X11CaptureProbePoster::post() {
    if (!connection_ || masterPointer_ < 0) return false;
    XTestFakeRelativeMotionEvent(connection_->display(), 0, 0, CurrentTime);
    return connection_->flush();
}

void X11CaptureProbePoster::release() {
    if (connection_ && masterPointer_ >= 0) {
        removeProbeMaster(connection_->display(), masterPointer_);
        connection_->sync();
    }
    masterPointer_ = -1;
    connection_.reset();
}

}  // namespace veltrin

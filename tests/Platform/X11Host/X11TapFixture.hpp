#pragma once

// A stand-in for the person's keyboard and mouse on Xvfb, which has none: a master device
// pair of the test's own whose XTEST slaves the tap is told are physical, and a client
// whose client pointer is that master, so everything it posts through XTest comes from
// those slaves.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include "Platform/X11/X11Connection.hpp"
#include "Platform/X11Host/X11PhysicalDevices.hpp"

namespace veltrin::testing_x11 {

class X11TapFixture {
public:
    explicit X11TapFixture(const std::string& displayName) {
        static std::atomic<int> counter{0};
        name_ = "tap fixture " + std::to_string(counter.fetch_add(1));
        connection_ = X11Connection::open(displayName);
        if (!connection_) return;
        Display* display = connection_->display();
        XIAddMasterInfo add{};
        add.type = XIAddMaster;
        add.name = name_.data();
        add.send_core = True;
        add.enable = True;
        XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        if (!connection_->sync()) return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            const std::string_view deviceName = devices[i].name;
            if (deviceName == name_ + " pointer") masterPointer_ = devices[i].deviceid;
            if (deviceName == name_ + " keyboard") masterKeyboard_ = devices[i].deviceid;
            if (deviceName == name_ + " XTEST pointer") slavePointer_ = devices[i].deviceid;
            if (deviceName == name_ + " XTEST keyboard") slaveKeyboard_ = devices[i].deviceid;
        }
        XIFreeDeviceInfo(devices);
        if (masterPointer_ < 0 || slavePointer_ < 0 || slaveKeyboard_ < 0) return;
        XISetClientPointer(display, None, masterPointer_);
        ready_ = connection_->sync();
    }

    ~X11TapFixture() {
        if (!connection_ || masterPointer_ < 0) return;
        XIRemoveMasterInfo remove{};
        remove.type = XIRemoveMaster;
        remove.deviceid = masterPointer_;
        remove.return_mode = XIFloating;
        XIChangeHierarchy(connection_->display(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        connection_->sync();
    }

    bool ready() const { return ready_; }
    int slaveKeyboard() const { return slaveKeyboard_; }
    int slavePointer() const { return slavePointer_; }
    int masterKeyboard() const { return masterKeyboard_; }
    int masterPointer() const { return masterPointer_; }
    Display* display() const { return connection_->display(); }

    // Every fixture's XTEST slaves are "physical" devices.
    static bool isPhysical(Display*, const XIDeviceInfo& device) {
        const std::string_view deviceName = device.name;
        return deviceName.starts_with("tap fixture ") && deviceName.find(" XTEST ") != std::string_view::npos &&
               (device.use == XISlaveKeyboard || device.use == XISlavePointer || device.use == XIFloatingSlave);
    }

    void key(unsigned keycode, bool down) { XTestFakeKeyEvent(display(), keycode, down, CurrentTime); }
    void button(unsigned button, bool down) { XTestFakeButtonEvent(display(), button, down, CurrentTime); }
    void motion(int dx, int dy) { XTestFakeRelativeMotionEvent(display(), dx, dy, CurrentTime); }
    bool sync() { return connection_->sync(); }

private:
    std::string name_;
    std::unique_ptr<X11Connection> connection_;
    int masterPointer_ = -1;
    int masterKeyboard_ = -1;
    int slavePointer_ = -1;
    int slaveKeyboard_ = -1;
    bool ready_ = false;
};

}  // namespace veltrin::testing_x11

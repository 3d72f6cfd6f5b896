#include "Platform/X11Host/X11CalibrationScreenSource.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <span>
#include <vector>

#include "Platform/X11Host/DisplayIdentifiers.hpp"
#include "Platform/X11Host/EdidIdentity.hpp"
#include "Platform/X11Host/X11Monitors.hpp"

namespace veltrin {

namespace {

std::optional<std::string> atomName(Display* display, Atom atom) {
    char* text = XGetAtomName(display, atom);
    if (!text) return std::nullopt;
    std::string name(text);
    XFree(text);
    return name;
}

std::optional<EdidIdentity> readEdid(Display* display, RROutput output) {
    const Atom edidAtom = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edidAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // 64 longs = 256 bytes: the base block and one extension are more than enough.
    const int status = XRRGetOutputProperty(display, output, edidAtom, 0, 64, False, False, AnyPropertyType, &type,
                                            &format, &count, &remaining, &data);
    std::optional<EdidIdentity> identity;
    if (status == Success && data && format == 8) identity = EdidIdentity::parse(std::span<const std::uint8_t>(data, count));
    if (data) XFree(data);
    return identity;
}

std::optional<std::string> outputName(Display* display, XRRScreenResources* resources, RROutput output) {
    if (!resources) return std::nullopt;
    XRROutputInfo* info = XRRGetOutputInfo(display, resources, output);
    if (!info) return std::nullopt;
    std::optional<std::string> name;
    if (info->name && info->nameLen > 0) name = std::string(info->name, static_cast<std::size_t>(info->nameLen));
    XRRFreeOutputInfo(info);
    return name;
}

}  // namespace

std::unique_ptr<X11CalibrationScreenSource> X11CalibrationScreenSource::open(const std::string& displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return nullptr;
    return std::unique_ptr<X11CalibrationScreenSource>(new X11CalibrationScreenSource(std::move(connection)));
}

X11CalibrationScreenSource::X11CalibrationScreenSource(std::unique_ptr<X11Connection> connection)
    : connection_(std::move(connection)), hasMonitors_(x11HasMonitors(*connection_)) {}

std::optional<double> X11CalibrationScreenSource::rootHeight() {
    const auto size = connection_->rootWindowSize();
    if (!size) return std::nullopt;
    return static_cast<double>(size->second);
}

CalibrationScreenReading X11CalibrationScreenSource::readScreens() {
    CalibrationScreenReading reading;
    if (!hasMonitors_) return reading;
    const auto list = readX11Monitors(*connection_);
    const auto height = rootHeight();
    if (!list || !height || list->monitors.empty()) return reading;

    const X11Connection::RoundTrip bounded(*connection_);
    Display* display = connection_->display();
    reading.mainDisplayNumber = list->monitors[list->primaryIndex].nameAtom;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    std::vector<DisplayIdentitySource> identities;
    for (const X11Monitor& monitor : list->monitors) {
        DetectedDisplaySource source;
        const auto monitorName = monitor.nameAtom != None ? atomName(display, monitor.nameAtom) : std::nullopt;
        const auto edid = monitor.firstOutput ? readEdid(display, *monitor.firstOutput) : std::nullopt;
        const auto connector = monitor.firstOutput ? outputName(display, resources, *monitor.firstOutput) : std::nullopt;
        if (connection_->isBroken()) {
            if (resources) XRRFreeScreenResources(resources);
            return {};
        }
        // The monitor's model, or nothing: an output's name ("DP-1", "screen") is no name for a person.
        source.name = edid && edid->monitorName ? *edid->monitorName : std::string();
        source.frame = {static_cast<double>(monitor.x), *height - (static_cast<double>(monitor.y) + monitor.height),
                        static_cast<double>(monitor.width), static_cast<double>(monitor.height)};
        if (monitor.nameAtom != None) source.displayNumber = monitor.nameAtom;
        // Without an EDID the identifier stays the monitor's name, as it always was.
        identities.push_back({edid, edid ? connector.value_or(monitorName.value_or("")) : monitorName.value_or("")});
        reading.screens.push_back(std::move(source));
    }
    if (resources) XRRFreeScreenResources(resources);
    const auto identifiers = displayIdentifiers(identities);
    for (std::size_t i = 0; i < reading.screens.size(); ++i) reading.screens[i].stableIdentifier = identifiers[i];
    return reading;
}

void X11CalibrationScreenSource::showOnAllDesktops(unsigned long window) {
    if (connection_->isBroken()) return;
    Display* display = connection_->display();
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);
    // A client message for a window manager that runs, and the properties for one that
    // starts later.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
    event.xclient.data.l[1] = static_cast<long>(sticky);
    event.xclient.data.l[3] = 1;  // from an application
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    const long allDesktops = 0xFFFFFFFF;
    XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&allDesktops), 1);
    connection_->sync();
}

}  // namespace veltrin

#include "Platform/X11/X11Connection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/Xge.h>
#include <X11/extensions/XTest.h>
// Last: Xlib's internal header defines min and max as macros.
#include <X11/Xlibint.h>
#include <X11/extensions/xtestproto.h>
#undef min
#undef max

namespace veltrin {
namespace {

// Xlib's error handlers are process-wide; connections register here so the handlers find
// them. Errors on displays that are not ours go to the handlers installed before ours.
std::mutex registryMutex;
// Never destroyed: a detached tap thread may still close its connection (and so raise one
// more I/O error) while the process runs its static destructors on the way out.
std::map<Display*, X11Connection*>& registry() {
    static auto* connections = new std::map<Display*, X11Connection*>;
    return *connections;
}
// libXi, and libXext for the Generic Event Extension, keep their per-display records in
// process-wide lists that they make on first use and free, and set to null, when the last
// display using them closes, with no lock: a display's first XInput or XTEST call on one thread
// then races another thread's opening or close (a null read in XextAddDisplay, a lost record).
// Every connection sets those extensions up when it opens, and closes, under this lock.
std::mutex extensionRecordsMutex;
// Displays given up while they were set up, kept (never freed, still reachable) so that no later
// display can take their address while the extension libraries still hold records of them.
std::mutex abandonedMutex;
std::vector<Display*>& abandonedDisplays() {
    static auto* displays = new std::vector<Display*>;
    return *displays;
}
std::atomic<XErrorHandler> previousErrorHandler{nullptr};
std::atomic<XIOErrorHandler> previousIOErrorHandler{nullptr};

X11Connection* registered(Display* display) {
    std::lock_guard lock(registryMutex);
    auto found = registry().find(display);
    return found == registry().end() ? nullptr : found->second;
}

int onProtocolError(Display* display, XErrorEvent* error) {
    if (auto* connection = registered(display)) {
        connection->noteProtocolError();
        return 0;
    }
    const XErrorHandler previous = previousErrorHandler.load();
    return previous ? previous(display, error) : 0;
}

int onIOError(Display* display) {
    if (registered(display)) return 0;  // the exit handler below marks it broken
    const XIOErrorHandler previous = previousIOErrorHandler.load();
    return previous ? previous(display) : 0;
}

// Called after the I/O error handler instead of exit(): returning leaves the display
// unusable but the process running.
void onIOErrorExit(Display*, void* userData) { static_cast<X11Connection*>(userData)->markBroken(); }

// On every open: a toolkit that installed handlers of its own since (Qt's xcb platform does,
// and its I/O error handler ends the process) keeps them for its displays, behind ours.
void installHandlers() {
    static std::once_flag once;
    std::call_once(once, [] { XInitThreads(); });
    std::lock_guard lock(registryMutex);
    if (const XErrorHandler replaced = XSetErrorHandler(onProtocolError); replaced != onProtocolError) {
        previousErrorHandler.store(replaced);
    }
    if (const XIOErrorHandler replaced = XSetIOErrorHandler(onIOError); replaced != onIOError) {
        previousIOErrorHandler.store(replaced);
    }
}

// Makes `display` impervious to other clients' server grabs (XTEST's grab control) without
// libXext or libXtst: they would set up their records of the display, which is done only under
// the extension records' lock, and a request made there must never wait out another client's
// grab. Xlib's own extension query keeps no record. Both requests wait while another client
// holds the server grabbed, so the caller bounds them. A server without XTEST: nothing to do.
void makeImpervious(Display* display) {
    int majorOpcode = 0;
    int eventBase = 0;
    int errorBase = 0;
    if (!XQueryExtension(display, XTestExtensionName, &majorOpcode, &eventBase, &errorBase)) return;
    LockDisplay(display);
    auto* request = static_cast<xXTestGrabControlReq*>(
        _XGetRequest(display, X_XTestGrabControl, sz_xXTestGrabControlReq));
    request->reqType = static_cast<CARD8>(majorOpcode);
    request->xtReqType = X_XTestGrabControl;
    request->impervious = xTrue;
    UnlockDisplay(display);
    XSync(display, False);
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open(const std::string& displayName) {
    installHandlers();
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (!display) return nullptr;
    // The guard's own handle on the socket: it stays valid while Xlib closes its descriptor.
    const int guardFd = ::fcntl(ConnectionNumber(display), F_DUPFD_CLOEXEC, 0);
    if (guardFd < 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    std::unique_ptr<X11Connection> connection(new X11Connection(display, guardFd));
    XSetIOErrorExitHandler(display, onIOErrorExit, connection.get());
    {
        std::lock_guard lock(registryMutex);
        registry()[display] = connection.get();
    }
    // Another client's server grab must never hold this connection up, nor, through the lock
    // below, any other connection's opening or close: it is made impervious first, outside the
    // lock, and is given up (closed) when the server does not answer within the bound.
    {
        const RoundTrip bounded(*connection);
        makeImpervious(display);
    }
    if (connection->isBroken()) return nullptr;
    std::unique_lock records(extensionRecordsMutex);
    // libXext sets the Generic Event Extension up on a display with the first extension it takes
    // up there (XTEST below), and when that set-up's version query gets no reply it frees its
    // record of the display but leaves it listed: every later lookup of another display then
    // reads freed memory (a crash in libXext or libXi, at once or much later), and closing this
    // display frees the record again. So it is set up first, on its own, and waited for like
    // the opening itself (X11ConnectionOpener bounds the whole opening): no guard cuts it short.
    {
        int eventBase = 0;
        int errorBase = 0;
        XGEQueryExtension(display, &eventBase, &errorBase);
    }
    // XTEST's records, set up here under the lock rather than by the first post on some thread.
    {
        int eventBase = 0;
        int errorBase = 0;
        int major = 0;
        int minor = 0;
        const RoundTrip bounded(*connection);
        XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    }
    // libXi must never set XInput up on a connection that has lost its server: Xlib then hands it
    // the uninitialised reply of the extension query (a made-up opcode, "ignoring invalid extension
    // opcode"), and libXi keeps a null server version that XIQueryVersion later reads (a segfault).
    // Once the version is read here, on a connection still standing, every later XInput call on it
    // is safe, lost or not; a connection lost before or while it is read is never handed out.
    if (connection->isBroken()) {
        connection->abandonDisplay();
        return nullptr;
    }
    {
        const RoundTrip bounded(*connection);
        if (XExtensionVersion* version = XGetExtensionVersion(display, INAME)) XFree(version);
    }
    if (connection->isBroken()) {
        connection->abandonDisplay();
        return nullptr;
    }
    records.unlock();
    return connection;
}

X11Connection::X11Connection(_XDisplay* display, int guardFd)
    : display_(display), guardFd_(guardFd), guard_([this] { guardRoundTrips(); }) {}

// A display whose set-up got no reply is never closed through Xlib: closing it runs the
// extension libraries' close hooks over records they never finished (libXext frees one it has
// already freed when a set-up query failed). Its socket is closed and the display kept, unused,
// for good: one small record per opening lost that way.
void X11Connection::abandonDisplay() {
    {
        std::lock_guard lock(registryMutex);
        auto found = registry().find(display_);
        if (found != registry().end() && found->second == this) registry().erase(found);
    }
    ::close(ConnectionNumber(display_));
    std::lock_guard lock(abandonedMutex);
    abandonedDisplays().push_back(display_);
    display_ = nullptr;
}

X11Connection::~X11Connection() {
    // Closing waits for the server (a sync) like any round trip, under the same bound. A lost
    // connection may raise one more I/O error: it stays registered until closed.
    if (display_ != nullptr) {
        const RoundTrip bounded(*this);
        std::lock_guard lock(extensionRecordsMutex);
        XCloseDisplay(display_);
    }
    {
        std::lock_guard lock(guardMutex_);
        guardEnding_ = true;
        guardChanged_.notify_all();
    }
    guard_.join();
    ::close(guardFd_);
    if (display_ == nullptr) return;
    std::lock_guard lock(registryMutex);
    auto found = registry().find(display_);
    if (found != registry().end() && found->second == this) registry().erase(found);
}

bool X11Connection::flush() {
    if (isBroken()) return false;
    {
        // A server that stops reading fills the socket: the write would wait for it.
        const RoundTrip bounded(*this);
        XFlush(display_);
    }
    const unsigned errors = protocolErrors_.exchange(0);
    return !isBroken() && errors == 0;
}

X11Connection::RoundTrip::RoundTrip(X11Connection& connection, std::chrono::milliseconds bound)
    : connection_(connection) {
    const auto now = std::chrono::steady_clock::now();
    const auto deadline = now + bound;
    std::lock_guard lock(connection_.guardMutex_);
    connection_.roundTripDeadline_ = deadline;
    connection_.lastRoundTripBegan_ = now;
    // A guard thread that looks again by the deadline will see this round trip then.
    if (!connection_.guardLooksAt_ || *connection_.guardLooksAt_ > deadline) connection_.guardChanged_.notify_all();
}

X11Connection::RoundTrip::~RoundTrip() {
    std::lock_guard lock(connection_.guardMutex_);
    connection_.roundTripDeadline_.reset();
}

// The guard thread: when a round trip outlasts its deadline, the server is stuck (or
// gone). Shutting the socket down ends the wait under way (a read, or a write into a full
// socket) with an I/O error (Xlib's handlers then mark the connection broken) and makes every later call on
// it fail at once, closing included, instead of waiting. It holds the lock except while
// waiting, so a round trip begun meanwhile is always seen before it waits again.
void X11Connection::guardRoundTrips() {
    std::unique_lock lock(guardMutex_);
    while (!guardEnding_) {
        const auto now = std::chrono::steady_clock::now();
        if (roundTripDeadline_ && now >= *roundTripDeadline_) {
            ::shutdown(guardFd_, SHUT_RDWR);
            markBroken();
            roundTripDeadline_.reset();
            continue;
        }
        if (roundTripDeadline_) {
            guardLooksAt_ = *roundTripDeadline_;
        } else if (now - lastRoundTripBegan_ < guardWatchesFor) {
            guardLooksAt_ = now + replyBound;
        } else {
            guardLooksAt_.reset();
            guardChanged_.wait(lock);
            continue;
        }
        guardChanged_.wait_until(lock, *guardLooksAt_);
    }
}

bool X11Connection::sync() {
    if (isBroken()) return false;
    {
        const RoundTrip bounded(*this);
        XSync(display_, False);
    }
    const unsigned errors = protocolErrors_.exchange(0);
    return !isBroken() && errors == 0;
}

std::optional<std::pair<unsigned, unsigned>> X11Connection::rootWindowSize() {
    if (isBroken()) return std::nullopt;
    const RoundTrip bounded(*this);
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    const Status got = XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height, &border, &depth);
    if (!got || isBroken()) return std::nullopt;
    return std::pair{width, height};
}

}  // namespace veltrin

#pragma once

#include <string>
#include <thread>
#include <vector>

#include "Toolkit/FileDescriptor.hpp"

struct _XDisplay;

namespace veltrin::testing_system {

// The shape of the path between the two computers with none of our work in it: a thread holding
// the first server's keyboard grab reads each key and writes two bytes to a TCP_NODELAY loopback
// socket, a second thread passes them through a SOCK_SEQPACKET pair, a third posts them to a
// second server through XTest. It wakes as many threads in a row as a key to the satellite does,
// so a key's time through it is what this machine's scheduling alone costs that path. It runs
// until destroyed.
class BareRelay {
public:
    BareRelay(const std::string& from, const std::string& to);
    ~BareRelay();
    BareRelay(const BareRelay&) = delete;
    BareRelay& operator=(const BareRelay&) = delete;

    bool ready() const { return ready_; }

private:
    void grabLoop();
    void postLoop();

    _XDisplay* grabbing_;
    _XDisplay* posting_;
    FileDescriptor stopRead_{-1};
    FileDescriptor stopWrite_{-1};
    FileDescriptor tcpSend_{-1};
    FileDescriptor tcpReceive_{-1};
    FileDescriptor packetSend_{-1};
    FileDescriptor packetReceive_{-1};
    std::vector<std::thread> threads_;
    bool ready_ = false;
};

}  // namespace veltrin::testing_system

#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Toolkit/Bytes.hpp"

namespace veltrin {

// The host listener's connection attempts as a value: which exist, what each waits for,
// which one has its configuration looked up, and which gives way when one more arrives.
// An attempt waits for the satellite's hello, then for its proof of the pair key (this side
// challenged the hello), then for its configuration (looked up for one attempt at a time, in
// the order the proofs came), then runs its handshake; each has its deadline from its accept.
//
// An attempt that has not proven a hello is waiting: it costs a socket and nothing else, and
// takes none of the `capacity` places of the attempts past their proof, only one of the
// `waitingCapacity` waiting places. A full set of waiting places makes room by ending the
// oldest waiting attempt that has had `answerGrace` (a few round trips: a satellite sends its
// hello and proves it well within them), else the oldest waiting attempt of the source holding
// the most waiting places, so a stranger connecting from a few addresses as fast as it can
// ends its own attempts and never the one of a satellite that dials once. A proven hello
// takes a place; when none is free, the oldest attempt whose peer has had this side's hello
// for `answerGrace` without answering it gives way, else the proven attempt is refused. Any
// other attempt never gives way. One source holds at most `perSource` attempts (a third ends
// that source's own waiting or silent-past-grace attempt, else it is refused); an IPv6 source
// is its /64, since a host there picks the rest of its address at will. A hello whose nonce
// an earlier hello already carried is a replay (a satellite draws a fresh one for every
// attempt). No I/O; time comes in as an argument; the listener carries out the answers.
class HostLinkAttempts {
public:
    using Instant = std::chrono::steady_clock::time_point;
    enum class Stage { awaitingHello, awaitingProof, awaitingConfiguration, resolvingConfiguration, handshaking };
    enum class Resolution {
        start,   // the handshake begins
        refuse,  // no configuration, or its deadline passed: the attempt is ended (and forgotten)
        stale,   // the attempt is gone or was not waiting for it: nothing to do
    };

    struct Accepted {
        std::uint64_t generation;  // 0 when refused
        Instant deadline;
        // The attempts that gave way to this one, which the listener ends (they are forgotten
        // here): its source's own when the source held its most (`bySource`), and a waiting one
        // when every waiting place was taken (both when the source's own was past its proof).
        std::vector<std::uint64_t> displaced;
        // No place for it: the listener closes the new connection at once.
        bool refused = false;
        // The refusal, or the first displacement, came of its source holding its most.
        bool bySource = false;
    };
    // What became of an attempt whose hello was proven.
    struct Admission {
        // It took a place and waits for its configuration.
        bool admitted = false;
        // No place for it: it is forgotten and the listener ends it.
        bool refused = false;
        // The attempt that gave way to it: the listener ends it (it is forgotten here).
        std::optional<std::uint64_t> displaced;
    };

    static constexpr std::size_t perSource = 2;
    // A few round trips on a local network, and more than a satellite takes to answer.
    static constexpr std::chrono::milliseconds answerGrace{250};
    // How many of the latest hellos' nonces are remembered to tell a replay.
    static constexpr std::size_t rememberedNonces = 4096;

    // The source an address counts as: itself, or for IPv6 (not IPv4-mapped) its /64.
    static std::string sourceOf(const std::string& address);

    // `capacity` places past the proof and `waitingCapacity` waiting places, each at least 1.
    HostLinkAttempts(std::size_t capacity, std::chrono::nanoseconds attemptDuration, std::size_t waitingCapacity);

    // A new connection from `source` (its address).
    Accepted accept(Instant now, const std::string& source = {});
    // A well-formed hello arrived and this side challenged it: the attempt waits for the
    // proof. False (nothing changed) unless the attempt awaited a hello.
    bool challenged(std::uint64_t generation);
    // The hello, and its proof when it was challenged, passed: the attempt takes a place and
    // waits for its configuration, or is refused when no place is free or may be freed.
    // Neither (nothing changed) unless the attempt awaited a hello or its proof.
    Admission helloArrived(std::uint64_t generation, Instant now);
    // Remembers a hello's nonce; false when a hello not long before carried the same one.
    bool freshNonce(const Bytes& nonce);
    // The peer of a running handshake answered this side's hello: it no longer gives way.
    void peerAnswered(std::uint64_t generation);
    // The attempt whose configuration is to be looked up now, when none is being looked up.
    std::optional<std::uint64_t> nextLookup();
    // The answer of a lookup: `found` when there is a configuration for the attempt.
    Resolution configurationResolved(std::uint64_t generation, bool found, Instant now);
    // True when the attempt's deadline has passed before its handshake began: it is then
    // forgotten and the listener ends it. A running handshake keeps to its own deadline.
    bool expired(std::uint64_t generation, Instant now);
    // The attempt ended (or became the peer); false when it was not known.
    bool remove(std::uint64_t generation);
    // Forgets every attempt; the generations, oldest first.
    std::vector<std::uint64_t> clear();

    std::optional<Stage> stage(std::uint64_t generation) const;
    std::optional<std::uint64_t> resolving() const { return resolving_; }
    std::size_t size() const { return attempts_.size(); }
    // How many attempts have not proven a hello.
    std::size_t waiting() const;
    std::size_t capacity() const { return capacity_; }
    std::size_t waitingCapacity() const { return waitingCapacity_; }

private:
    struct Entry {
        std::uint64_t generation;
        Instant acceptedAt;
        Instant deadline;
        Stage stage;
        std::string source;
        std::optional<Instant> answeredAt;  // when this side's hello went out, until the peer answers
    };

    Entry* find(std::uint64_t generation);
    const Entry* find(std::uint64_t generation) const;

    static bool isWaiting(const Entry& entry);
    // The waiting attempt that gives way to a newcomer when every waiting place is taken.
    std::vector<Entry>::iterator waitingToGiveWay(Instant now);

    std::size_t capacity_;
    std::size_t waitingCapacity_;
    std::chrono::nanoseconds attemptDuration_;
    std::uint64_t generation_ = 0;
    std::vector<Entry> attempts_;  // oldest first
    std::deque<std::uint64_t> awaitingConfiguration_;  // in the order the hellos came
    std::optional<std::uint64_t> resolving_;
    std::set<Bytes> nonces_;
    std::deque<Bytes> nonceOrder_;  // oldest first
};

}  // namespace veltrin

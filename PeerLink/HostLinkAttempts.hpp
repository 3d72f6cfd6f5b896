#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "PeerLink/Ipv6Prefix.hpp"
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
// `waitingCapacity` waiting places. No waiting attempt gives way before it has had
// `answerGrace` (a few round trips: a satellite sends its hello and proves it well within
// them) unless its source holds at least two waiting places more than the newcomer's, so
// strangers, however fast and from however many addresses up to the waiting places, never
// end the attempt of a satellite that dials once; when nothing may give way the newcomer is
// refused. One source holds at most `perSource` waiting attempts: one more ends that
// source's own oldest attempt that has had its grace, else it is refused. A source is the
// full address on the host's own on-link prefixes (link-local ones included), where the
// pair's neighbours are and each has its own, and a /64 elsewhere, since a host there picks
// the rest of its address at will. Attempts past their proof never count against a source.
// A proven hello takes a place; when none is free, the oldest attempt whose peer has had
// this side's hello for `answerGrace` without answering it gives way, else the proven
// attempt is refused. A hello whose nonce an earlier hello already carried is a replay (a
// satellite draws a fresh one for every attempt). No I/O; time comes in as an argument; the
// listener carries out the answers.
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
        // The waiting attempt that gave way to this one, which the listener ends (it is
        // forgotten here): its source's own when the source held its most (`bySource`), else
        // one when every waiting place was taken.
        std::optional<std::uint64_t> displaced;
        // No place for it: the listener closes the new connection at once.
        bool refused = false;
        // The refusal or the displacement came of its source holding its most.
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

    // The source an address counts as: itself for IPv4 (mapped or not), for an IPv6 address
    // that is link-local or on one of `onLink`, and the IPv6 address's /64 otherwise.
    static std::string sourceOf(const std::string& address, const std::vector<Ipv6Prefix>& onLink = {});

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
    // A lookup lasts until its answer, even when its attempt has gone meanwhile: that answer
    // still tells the listener its hello keys, and the next lookup would only wait behind it.
    std::optional<std::uint64_t> nextLookup();
    // The answer of a lookup: `found` when there is a configuration for the attempt.
    Resolution configurationResolved(std::uint64_t generation, bool found, Instant now);
    // The attempts whose deadline has passed before their handshake began, oldest first: they
    // are forgotten and the listener ends them. A running handshake keeps to its own deadline.
    std::vector<std::uint64_t> expire(Instant now);
    // The earliest deadline of an attempt whose handshake has not begun, if any: when `expire`
    // has something to end next.
    std::optional<Instant> nextDeadline() const;
    // The attempt ended (or became the peer); false when it was not known.
    bool remove(std::uint64_t generation);
    // Forgets every attempt; the generations, oldest first.
    std::vector<std::uint64_t> clear();

    std::optional<Stage> stage(std::uint64_t generation) const;
    // The attempt whose lookup has not answered yet (it may have gone since).
    std::optional<std::uint64_t> resolving() const { return resolving_; }
    std::size_t size() const { return attempts_.size(); }
    // How many attempts have not proven a hello.
    std::size_t waiting() const { return waiting_; }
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
    // The waiting attempt that gives way to a newcomer of a source holding `held` waiting
    // attempts when every waiting place is taken, if one may.
    std::vector<Entry>::iterator waitingToGiveWay(Instant now, std::size_t held);
    // Moves an attempt out of the waiting set (proven, or forgotten).
    void leaveWaiting(const Entry& entry);

    std::size_t capacity_;
    std::size_t waitingCapacity_;
    std::chrono::nanoseconds attemptDuration_;
    std::uint64_t generation_ = 0;
    std::vector<Entry> attempts_;  // oldest first
    std::size_t waiting_ = 0;
    std::unordered_map<std::string, std::size_t> waitingBySource_;
    std::deque<std::uint64_t> awaitingConfiguration_;  // in the order the hellos came
    std::optional<std::uint64_t> resolving_;
    std::set<Bytes> nonces_;
    std::deque<Bytes> nonceOrder_;  // oldest first
};

}  // namespace veltrin

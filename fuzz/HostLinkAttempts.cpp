// The host listener's attempt bookkeeping driven by a script of accepts, hellos, challenges,
// lookups, configuration answers, deadlines and ends, as a crowd of strangers (IPv4, IPv6 on
// the host's link, in one /64 elsewhere, link-local) and one genuine satellite would drive it.
// Neither the waiting attempts nor those past their proof ever outnumber their places, no
// source holds more than its waiting places, at most one lookup runs, and only an attempt
// being looked up starts a handshake. A newcomer ends only a waiting attempt: of its own
// source (when that holds its most) one that has had its grace; else, when the waiting
// places are full, one that has had its grace or one of a source holding at least two more
// than the newcomer's; it is refused only when none may give way. A proven hello ends only
// an attempt that sat on this side's hello for the grace, and is refused only when every
// place is taken by attempts that may not give way.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PeerLink/HostLinkAttempts.hpp"
#include "Toolkit/Bytes.hpp"

using namespace veltrin;
using Stage = HostLinkAttempts::Stage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader script(ByteView(data, size));
    const auto capacityByte = script.u8();
    if (!capacityByte) return 0;
    HostLinkAttempts book(*capacityByte % 8 + 1, std::chrono::seconds(2), (*capacityByte >> 3) % 8 + 1);
    HostLinkAttempts::Instant now{};
    std::vector<std::uint64_t> known;  // every generation handed out, for picking targets
    // When each running handshake's hello went out, while its peer has not answered.
    std::map<std::uint64_t, HostLinkAttempts::Instant> unanswered;
    auto pick = [&](std::uint8_t selector) -> std::uint64_t {
        return known.empty() ? selector : known[selector % known.size()];
    };
    auto isWaiting = [](std::optional<Stage> s) { return s == Stage::awaitingHello || s == Stage::awaitingProof; };
    // A few addresses, so one source often holds its most; the host's own link is fd00:64::/64.
    static const std::vector<Ipv6Prefix> onLink{*Ipv6Prefix::parse("fd00:64::/64")};
    static const char* const addresses[] = {"10.0.0.1",        "10.0.0.2",          "::ffff:10.0.0.3",
                                            "fd00:64::5",      "fd00:64::66",       "2001:db8:1:2::5",
                                            "2001:db8:1:2:dead::1", "fe80::7%3"};
    auto sourceOf = [](std::uint8_t argument) {
        return HostLinkAttempts::sourceOf(addresses[argument % std::size(addresses)], onLink);
    };
    std::map<std::uint64_t, std::string> sources;
    std::map<std::uint64_t, HostLinkAttempts::Instant> acceptedAt;
    // Whether the attempt's peer has sat on this side's hello for the grace.
    auto sitting = [&](std::uint64_t g) {
        const auto sat = unanswered.find(g);
        return book.stage(g) == Stage::handshaking && sat != unanswered.end() &&
               now - sat->second >= HostLinkAttempts::answerGrace;
    };
    auto check = [&] {
        if (book.waiting() > book.waitingCapacity() || book.size() - book.waiting() > book.capacity()) std::abort();
        // The lookup under way lasts until its answer, even when its attempt has gone.
        if (auto resolving = book.resolving(); resolving && book.stage(*resolving) &&
                                               book.stage(*resolving) != Stage::resolvingConfiguration) {
            std::abort();
        }
    };

    while (auto op = script.u8()) {
        const auto argument = script.u8().value_or(0);
        switch (*op % 8) {
            case 0: {
                std::map<std::uint64_t, Stage> before;
                std::map<std::string, std::size_t> waitingHeld;
                std::size_t waitingCount = 0;
                std::optional<std::uint64_t> oldestWaiting, oldestOwn;
                for (std::uint64_t g : known) {
                    if (auto s = book.stage(g)) {
                        before[g] = *s;
                        if (isWaiting(s)) {
                            ++waitingCount;
                            ++waitingHeld[sources[g]];
                            if (!oldestWaiting) oldestWaiting = g;
                        }
                    }
                }
                const std::string source = sourceOf(argument);
                for (std::uint64_t g : known) {
                    if (!oldestOwn && isWaiting(book.stage(g)) && sources[g] == source) oldestOwn = g;
                }
                const std::size_t held = waitingHeld[source];
                const bool full = waitingCount >= book.waitingCapacity();
                auto hadGrace = [&](std::uint64_t g) { return now - acceptedAt[g] >= HostLinkAttempts::answerGrace; };
                // Whether some waiting attempt may give way to this newcomer when the places are full.
                bool mayGiveWay = oldestWaiting && hadGrace(*oldestWaiting);
                for (const auto& [g, s] : before) {
                    if (isWaiting(s) && waitingHeld[sources[g]] >= held + 2) mayGiveWay = true;
                }
                const auto accepted = book.accept(now, source);
                // A source never holds more than its waiting places.
                if (accepted.bySource != (held >= HostLinkAttempts::perSource)) std::abort();
                if (book.waiting() != waitingCount + (accepted.refused || accepted.displaced ? 0 : 1)) std::abort();
                if (accepted.refused) {
                    if (accepted.displaced || book.size() != before.size()) std::abort();
                    if (accepted.bySource ? hadGrace(*oldestOwn) : (!full || mayGiveWay)) std::abort();
                    for (const auto& [g, s] : before) {
                        if (book.stage(g) != s) std::abort();
                    }
                    break;
                }
                if (accepted.deadline != now + std::chrono::seconds(2)) std::abort();
                if (accepted.bySource) {
                    // Its source's own oldest waiting attempt, which had its grace.
                    if (accepted.displaced != oldestOwn || !hadGrace(*oldestOwn)) std::abort();
                } else if (full) {
                    const std::uint64_t gone = accepted.displaced.value_or(0);
                    if (!accepted.displaced || !isWaiting(before.at(gone))) std::abort();
                    // The oldest when it had its grace, else one of a source holding at least two more.
                    if (hadGrace(*oldestWaiting) ? gone != *oldestWaiting : waitingHeld[sources[gone]] < held + 2) {
                        std::abort();
                    }
                } else if (accepted.displaced) {
                    std::abort();
                }
                if (accepted.displaced && book.stage(*accepted.displaced)) std::abort();
                if (book.stage(accepted.generation) != Stage::awaitingHello) std::abort();
                known.push_back(accepted.generation);
                sources[accepted.generation] = source;
                acceptedAt[accepted.generation] = now;
                break;
            }
            case 1: {
                const auto generation = pick(argument & 0x7f);
                const auto stageBefore = book.stage(generation);
                if (argument & 0x80) {
                    if (book.challenged(generation) != (stageBefore == Stage::awaitingHello)) std::abort();
                    break;
                }
                const std::size_t placesTaken = book.size() - book.waiting();
                std::set<std::uint64_t> satBefore;
                for (std::uint64_t g : known) {
                    if (sitting(g)) satBefore.insert(g);
                }
                const auto admission = book.helloArrived(generation, now);
                if (!isWaiting(stageBefore)) {
                    if (admission.admitted || admission.refused || admission.displaced) std::abort();
                } else if (admission.refused) {
                    if (admission.admitted || admission.displaced || book.stage(generation)) std::abort();
                    if (placesTaken < book.capacity() || !satBefore.empty()) std::abort();
                } else {
                    if (!admission.admitted || book.stage(generation) != Stage::awaitingConfiguration) std::abort();
                    if (admission.displaced.has_value() != (placesTaken >= book.capacity())) std::abort();
                    if (admission.displaced &&
                        (book.stage(*admission.displaced) || !satBefore.contains(*admission.displaced))) {
                        std::abort();
                    }
                }
                break;
            }
            case 2:
                if (auto next = book.nextLookup(); next && book.stage(*next) != Stage::resolvingConfiguration) {
                    std::abort();
                }
                break;
            case 3: {
                const auto generation = pick(argument);
                const auto stageBefore = book.stage(generation);
                const auto answer = book.configurationResolved(generation, (argument & 0x80) == 0, now);
                if (answer != HostLinkAttempts::Resolution::stale && stageBefore != Stage::resolvingConfiguration) {
                    std::abort();
                }
                if (answer == HostLinkAttempts::Resolution::start && book.stage(generation) != Stage::handshaking) {
                    std::abort();
                }
                if (answer == HostLinkAttempts::Resolution::start) unanswered[generation] = now;
                break;
            }
            case 4: {
                std::map<std::uint64_t, Stage> before;
                for (std::uint64_t g : known) {
                    if (auto s = book.stage(g)) before[g] = *s;
                }
                const auto next = book.nextDeadline();
                const auto ended = book.expire(now);
                // Exactly those past their deadline whose handshake has not begun, and the
                // earliest deadline said when the first of them was due.
                for (const auto& [g, s] : before) {
                    const bool due = s != Stage::handshaking && now >= acceptedAt[g] + std::chrono::seconds(2);
                    if (due != (std::ranges::find(ended, g) != ended.end()) || due == book.stage(g).has_value()) {
                        std::abort();
                    }
                    if (s != Stage::handshaking && (!next || *next > acceptedAt[g] + std::chrono::seconds(2))) {
                        std::abort();
                    }
                }
                break;
            }
            case 5:
                book.remove(pick(argument));
                break;
            case 6:
                now += std::chrono::milliseconds(argument * 20);
                break;
            case 7:
                if (argument == 0) {
                    book.clear();
                } else {
                    const auto generation = pick(argument);
                    book.peerAnswered(generation);
                    unanswered.erase(generation);
                }
                break;
        }
        check();
    }
    return 0;
}

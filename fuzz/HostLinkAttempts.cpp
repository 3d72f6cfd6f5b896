// The host listener's attempt bookkeeping driven by a script of accepts, hellos, challenges,
// lookups, configuration answers, deadlines and ends, as a crowd of strangers and one genuine
// satellite would drive it. Neither the waiting attempts nor those past their proof ever
// outnumber their places, at most one lookup runs, and only an attempt being looked up starts
// a handshake. A newcomer ends only a waiting attempt (one that has had its grace, else one of
// a source holding the most waiting places) or, of its own source, one whose peer has sat on
// this side's hello for the grace; a proven hello ends only such a sitting attempt, and is
// refused only when every place is taken by attempts that may not give way.
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <set>
#include <string>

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
    auto sourceOf = [](std::uint8_t argument) { return "10.0.0." + std::to_string(argument % 4); };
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
        if (auto resolving = book.resolving(); resolving && book.stage(*resolving) != Stage::resolvingConfiguration) {
            std::abort();
        }
    };

    while (auto op = script.u8()) {
        const auto argument = script.u8().value_or(0);
        switch (*op % 8) {
            case 0: {
                std::map<std::uint64_t, Stage> before;
                std::set<std::uint64_t> satBefore;
                std::map<std::string, std::size_t> held, waitingHeld;
                std::size_t mostWaiting = 0, waitingCount = 0;
                bool anyOverdue = false;
                for (std::uint64_t g : known) {
                    if (auto s = book.stage(g)) {
                        before[g] = *s;
                        if (sitting(g)) satBefore.insert(g);
                        ++held[sources[g]];
                        if (isWaiting(s)) {
                            ++waitingCount;
                            mostWaiting = std::max(mostWaiting, ++waitingHeld[sources[g]]);
                            anyOverdue = anyOverdue || now - acceptedAt[g] >= HostLinkAttempts::answerGrace;
                        }
                    }
                }
                // Four source addresses, so one of them often holds its most.
                const std::string source = sourceOf(argument);
                const bool sitsOnHello = [&] {
                    return std::any_of(satBefore.begin(), satBefore.end(),
                                       [&](std::uint64_t g) { return sources[g] == source; });
                }();
                const auto accepted = book.accept(now, source);
                if (accepted.refused) {
                    // Refused only when its source holds its most and none of them may give way.
                    if (!accepted.displaced.empty() || book.size() != before.size() || !accepted.bySource) std::abort();
                    if (held[source] < HostLinkAttempts::perSource || waitingHeld[source] > 0 || sitsOnHello) {
                        std::abort();
                    }
                    for (const auto& [g, s] : before) {
                        if (book.stage(g) != s) std::abort();
                    }
                    break;
                }
                if (accepted.deadline != now + std::chrono::seconds(2)) std::abort();
                // Its source's own first when it held its most, then a waiting one when the
                // waiting places were full.
                const bool full = waitingCount >= book.waitingCapacity();
                for (std::size_t i = 0; i < accepted.displaced.size(); ++i) {
                    const std::uint64_t gone = accepted.displaced[i];
                    if (book.stage(gone)) std::abort();
                    if (accepted.bySource && i == 0) {
                        if (sources[gone] != source || (!isWaiting(before.at(gone)) && !satBefore.contains(gone))) {
                            std::abort();
                        }
                    } else {
                        // A waiting attempt: one that had its grace, else one of a source holding the most.
                        if (!isWaiting(before.at(gone))) std::abort();
                        const bool overdue = now - acceptedAt[gone] >= HostLinkAttempts::answerGrace;
                        if (anyOverdue ? !overdue : waitingHeld[sources[gone]] != mostWaiting) std::abort();
                    }
                }
                const bool ownGone = accepted.bySource;
                const bool ownWasWaiting = ownGone && isWaiting(before.at(accepted.displaced.front()));
                const std::size_t expected = (ownGone ? 1 : 0) + (full && !ownWasWaiting ? 1 : 0);
                if (accepted.displaced.size() != expected) std::abort();
                if (held[source] >= HostLinkAttempts::perSource && !accepted.bySource) std::abort();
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
                const auto generation = pick(argument);
                const auto stageBefore = book.stage(generation);
                if (book.expired(generation, now) && stageBefore == Stage::handshaking) std::abort();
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

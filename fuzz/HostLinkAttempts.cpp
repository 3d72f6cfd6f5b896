// The host listener's attempt bookkeeping driven by a script of accepts, hellos, challenges,
// lookups, configuration answers, deadlines and ends, as a crowd of strangers and one genuine
// satellite would drive it. The set never grows past its capacity, at most one lookup runs,
// only an attempt being looked up starts a handshake, and an attempt whose hello passed its
// proof gives way only once its peer has sat on this side's hello for the grace without answering:
// with no such attempt and no silent one to end, the newcomer is refused.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "PeerLink/HostLinkAttempts.hpp"
#include "Toolkit/Bytes.hpp"

using namespace veltrin;
using Stage = HostLinkAttempts::Stage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader script(ByteView(data, size));
    const auto capacityByte = script.u8();
    if (!capacityByte) return 0;
    HostLinkAttempts book(*capacityByte % 8 + 1, std::chrono::seconds(2));
    HostLinkAttempts::Instant now{};
    std::vector<std::uint64_t> known;  // every generation handed out, for picking targets
    // When each running handshake's hello went out, while its peer has not answered.
    std::map<std::uint64_t, HostLinkAttempts::Instant> unanswered;
    auto pick = [&](std::uint8_t selector) -> std::uint64_t {
        return known.empty() ? selector : known[selector % known.size()];
    };
    auto check = [&] {
        if (book.size() > book.capacity()) std::abort();
        if (auto resolving = book.resolving(); resolving && book.stage(*resolving) != Stage::resolvingConfiguration) {
            std::abort();
        }
    };

    while (auto op = script.u8()) {
        const auto argument = script.u8().value_or(0);
        switch (*op % 8) {
            case 0: {
                std::map<std::uint64_t, Stage> before;
                for (std::uint64_t g : known) {
                    if (auto s = book.stage(g)) before[g] = *s;
                }
                // Four source addresses, so one of them often holds its most.
                const std::string source = "10.0.0." + std::to_string(argument % 4);
                const auto accepted = book.accept(now, source);
                if (accepted.refused) {
                    // Refused only when no silent attempt could give way; nothing changed.
                    if (accepted.displaced || book.size() != before.size()) std::abort();
                    for (const auto& [g, s] : before) {
                        if (book.stage(g) != s) std::abort();
                    }
                    break;
                }
                if (accepted.deadline != now + std::chrono::seconds(2)) std::abort();
                if (accepted.displaced) {
                    // Only a silent attempt, or one whose peer sat on this side's hello, gives way.
                    const Stage was = before.at(*accepted.displaced);
                    const auto sat = unanswered.find(*accepted.displaced);
                    const bool stalled = was == Stage::handshaking && sat != unanswered.end() &&
                                         now - sat->second >= HostLinkAttempts::answerGrace;
                    if (was != Stage::awaitingHello && was != Stage::awaitingProof && !stalled) std::abort();
                    if (book.stage(*accepted.displaced)) std::abort();
                } else if (before.size() >= book.capacity()) {
                    std::abort();
                }
                if (book.stage(accepted.generation) != Stage::awaitingHello) std::abort();
                known.push_back(accepted.generation);
                break;
            }
            case 1:
                if (argument & 0x80) {
                    const auto generation = pick(argument & 0x7f);
                    const auto stageBefore = book.stage(generation);
                    if (book.challenged(generation) != (stageBefore == Stage::awaitingHello)) std::abort();
                } else {
                    book.helloArrived(pick(argument));
                }
                break;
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

#include "RovoriMetrics/Journal.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "RovoriMetrics/JournalLineDecoder.hpp"
#include "Toolkit/FileDescriptor.hpp"

namespace veltrin {

namespace {

constexpr std::size_t chunkSize = 1 << 20;

// The part of an unterminated final piece that may hold an entry. A power loss can leave the
// end of a file filled with NUL bytes; they are never part of an entry.
std::string_view withoutTrailingNuls(std::string_view piece) {
    const std::size_t end = piece.find_last_not_of('\0');
    return end == std::string_view::npos ? std::string_view{} : piece.substr(0, end + 1);
}

std::unexpected<JournalError> fileError(std::string operation, int code = errno) {
    return std::unexpected(JournalError{JournalFileError{std::move(operation), code}});
}

// Creates every missing folder on the way to `folder`, each 0700.
std::expected<void, JournalError> makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return fileError("mkdir");
    }
    return {};
}

// Opens the journal without waiting on it (the descriptor, the caller's to close): anything but
// a regular file is a damaged journal, refused with EISDIR for a folder, else EINVAL.
std::expected<int, JournalError> openRegularFile(const std::filesystem::path& path, int flags) {
    int raw = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (raw < 0 && (flags & O_CREAT) != 0 && errno == ENOENT && path.has_parent_path()) {
        if (auto made = makeFolders(path.parent_path()); !made) return std::unexpected(made.error());
        raw = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
    }
    if (raw < 0) return fileError("open");
    struct stat st {};
    const bool statted = ::fstat(raw, &st) == 0;
    const int statError = errno;
    if (statted && S_ISREG(st.st_mode)) return raw;
    ::close(raw);
    if (!statted) return fileError("stat", statError);
    return fileError("open", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
}

std::expected<void, JournalError> writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, JournalError> preadAll(int fd, char* into, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, size, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fileError("read");
        }
        if (n == 0) return fileError("read", EIO);  // the file shrank under us
        into += n;
        size -= static_cast<std::size_t>(n);
        offset += n;
    }
    return {};
}

// Offset just after the last line feed before `size`, 0 when there is none.
std::expected<off_t, JournalError> endOfLastLine(int fd, off_t size) {
    std::string buffer;
    off_t end = size;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(chunkSize));
        buffer.resize(static_cast<std::size_t>(end - start));
        if (auto ok = preadAll(fd, buffer.data(), buffer.size(), start); !ok) return std::unexpected(ok.error());
        if (auto pos = buffer.rfind('\n'); pos != std::string::npos) return start + static_cast<off_t>(pos) + 1;
        end = start;
    }
    return 0;
}

// Makes the file end in a line feed again after an interrupted append: an unterminated tail that
// decodes as an entry (once trailing NUL bytes are dropped) keeps that entry and gets its line
// feed; anything else is cut off, back to the end of the last complete line.
std::expected<void, JournalError> mendTornTail(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fileError("stat");
    const off_t size = st.st_size;
    if (size == 0) return {};
    char last = 0;
    if (auto ok = preadAll(fd, &last, 1, size - 1); !ok) return ok;
    if (last == '\n') return {};

    auto lineEnd = endOfLastLine(fd, size);
    if (!lineEnd) return std::unexpected(lineEnd.error());
    // A tail longer than any line is no entry the reader would take: cut off unread.
    if (static_cast<std::size_t>(size - *lineEnd) > Journal::maxLineBytes) {
        if (::ftruncate(fd, *lineEnd) != 0) return fileError("truncate");
        return {};
    }
    std::string tail(static_cast<std::size_t>(size - *lineEnd), '\0');
    if (auto ok = preadAll(fd, tail.data(), tail.size(), *lineEnd); !ok) return ok;

    const std::string_view content = withoutTrailingNuls(tail);
    if (!decodeJournalLine(content)) {
        if (::ftruncate(fd, *lineEnd) != 0) return fileError("truncate");
        return {};
    }
    if (content.size() < tail.size() && ::ftruncate(fd, *lineEnd + static_cast<off_t>(content.size())) != 0) {
        return fileError("truncate");
    }
    return writeAll(fd, "\n");
}

}  // namespace

std::string description(const JournalError& error) {
    struct Visitor {
        std::string operator()(const JournalFileError& e) const {
            return "file(" + e.operation + ": " + std::strerror(e.code) + ")";
        }
        std::string operator()(json::JsonWriteError e) const {
            return e == json::JsonWriteError::nonFiniteNumber ? "encoding(nonFiniteNumber)" : "encoding(invalidUtf8)";
        }
        std::string operator()(const JournalLineError& e) const {
            return "line(" + std::to_string(e.lineNumber) + ": " + std::string(veltrin::description(e.error)) + ")";
        }
    };
    return std::visit(Visitor{}, error);
}

Journal::Journal(std::filesystem::path fileURL) : fileURL_(std::move(fileURL)) {}

std::expected<void, JournalError> Journal::append(const JournalEntry& entry) {
    auto encoded = encodeJournalLine(entry);
    if (!encoded) return std::unexpected(JournalError{encoded.error()});
    std::string line = std::move(*encoded);
    line.push_back('\n');

    const auto raw = openRegularFile(fileURL_, O_RDWR | O_APPEND | O_CREAT);
    if (!raw) return std::unexpected(raw.error());
    const FileDescriptor fd(*raw);

    if (auto mended = mendTornTail(fd.get()); !mended) return mended;

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fileError("stat");
    if (auto written = writeAll(fd.get(), line); !written) {
        // Leave no torn line behind: cut the file back to where this append began.
        (void)::ftruncate(fd.get(), st.st_size);
        return written;
    }
    return {};
}

std::expected<std::vector<JournalEntry>, JournalError> Journal::read(const std::filesystem::path& fileURL) {
    // The list grows as entries are decoded. Reserving ahead by line feeds would reserve an
    // entry for every blank line, which makes none.
    std::vector<JournalEntry> entries;
    auto read = forEachEntry(fileURL, [&](JournalEntry&& entry) { entries.push_back(std::move(entry)); });
    if (!read) return std::unexpected(read.error());
    return entries;
}

std::expected<void, JournalError> Journal::forEachEntry(const std::filesystem::path& fileURL,
                                                        const std::function<void(JournalEntry&&)>& use,
                                                        std::string_view onlyLinesWith) {
    JournalLineDecoder decoder;
    return forEachLine(
        fileURL,
        [&](std::string_view line) -> std::expected<bool, JournalDecodeError> {
            auto entry = decoder.decode(line);
            if (!entry) return std::unexpected(entry.error());
            use(std::move(*entry));
            return true;
        },
        onlyLinesWith);
}

std::expected<void, JournalError> Journal::forEachLine(const std::filesystem::path& fileURL, const LineUse& use,
                                                       std::string_view onlyLinesWith) {
    const auto raw = openRegularFile(fileURL, O_RDONLY);
    if (!raw) {
        const auto* file = std::get_if<JournalFileError>(&raw.error());
        if (file && file->operation == "open" && file->code == ENOENT) return {};
        return std::unexpected(raw.error());
    }
    const FileDescriptor fd(*raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fileError("stat");
    const std::size_t expected = st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    std::string buffer(std::clamp<std::size_t>(expected + 1, 4096, chunkSize), '\0');

    bool stopped = false;  // `use` read no further
    // Calls `use` with every chunk of the file, in order.
    auto forEachChunk = [&](auto useChunk) -> std::expected<void, JournalError> {
        for (off_t offset = 0;;) {
            const ssize_t n = ::pread(fd.get(), buffer.data(), buffer.size(), offset);
            if (n < 0) {
                if (errno == EINTR) continue;
                return fileError("read");
            }
            if (n == 0) return {};
            offset += n;
            if (auto ok = useChunk(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !ok) return ok;
            if (stopped) return {};
        }
    };

    // Lines are decoded straight from the read buffer; only a line cut by the chunk boundary is
    // copied into `pending`, and only up to maxLineBytes: a longer line is passed over to its line
    // feed, where it fails the read.
    std::string pending;
    // With onlyLinesWith, the next place in the current chunk that holds it (or an escape, which
    // may spell it) is searched for once per find, not once per line.
    // Each is the chunk's end where there is none further on.
    const char* nextText = nullptr;
    const char* nextEscape = nullptr;
    auto findWanted = [&](std::string_view rest) {
        const char* end = rest.data() + rest.size();
        if (nextText < rest.data()) {
            const void* at = ::memmem(rest.data(), rest.size(), onlyLinesWith.data(), onlyLinesWith.size());
            nextText = at ? static_cast<const char*>(at) : end;
        }
        if (nextEscape < rest.data()) {
            const void* at = std::memchr(rest.data(), '\\', rest.size());
            nextEscape = at ? static_cast<const char*>(at) : end;
        }
    };
    auto wanted = [&](std::string_view line) {
        if (onlyLinesWith.empty()) return true;
        // A line put together from two chunks is searched whole.
        if (line.data() == pending.data()) {
            return ::memmem(line.data(), line.size(), onlyLinesWith.data(), onlyLinesWith.size()) != nullptr ||
                   std::memchr(line.data(), '\\', line.size()) != nullptr;
        }
        return std::min(nextText, nextEscape) < line.data() + line.size();
    };
    bool overlong = false;
    std::size_t lineNumber = 0;
    auto decodeComplete = [&](std::string_view piece) -> std::expected<void, JournalError> {
        ++lineNumber;
        if (overlong || piece.size() > maxLineBytes) {
            return std::unexpected(JournalError{JournalLineError{lineNumber, JournalDecodeError::lineTooLong}});
        }
        if (piece.empty()) return {};
        if (!wanted(piece)) return {};
        const auto taken = use(piece);
        if (!taken) return std::unexpected(JournalError{JournalLineError{lineNumber, taken.error()}});
        stopped = !*taken;
        return {};
    };
    auto keepPending = [&](std::string_view part) {
        if (overlong) return;
        if (pending.size() + part.size() > maxLineBytes) {
            overlong = true;
            pending.clear();
            return;
        }
        pending.append(part);
    };
    auto decoded = forEachChunk([&](std::string_view chunk) -> std::expected<void, JournalError> {
        if (!onlyLinesWith.empty()) {
            nextText = nextEscape = nullptr;  // a new chunk
            findWanted(chunk);
        }
        while (!chunk.empty()) {
            const std::size_t feed = chunk.find('\n');
            if (feed == std::string_view::npos) {
                keepPending(chunk);
                return {};
            }
            std::expected<void, JournalError> ok;
            if (pending.empty() && !overlong) {
                ok = decodeComplete(chunk.substr(0, feed));
            } else {
                keepPending(chunk.substr(0, feed));
                ok = decodeComplete(pending);
                pending.clear();
                overlong = false;
            }
            if (!ok || stopped) return ok;
            chunk.remove_prefix(feed + 1);
            if (!onlyLinesWith.empty()) findWanted(chunk);
        }
        return {};
    });
    if (!decoded) return std::unexpected(decoded.error());

    // An unterminated final piece counts only when it is a whole entry: an append cut short
    // leaves a fragment that the next append mends. One longer than a line may be is never one.
    if (!pending.empty() && !overlong && !stopped) {
        const std::string_view piece = withoutTrailingNuls(pending);
        if (!piece.empty() && wanted(piece)) (void)use(piece);
    }
    return {};
}

}  // namespace veltrin

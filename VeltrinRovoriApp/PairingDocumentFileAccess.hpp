#pragma once

// A standard header before Asio: its configuration reads the standard library's feature
// macros (aligned allocation), and every source must see the same.
#include <cstddef>

#include <asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <string>

#include "Toolkit/Bytes.hpp"
#include "VeltrinRovoriApp/FileSystemError.hpp"

namespace veltrin {

// Reading and deleting a pairing document, awaited on the main executor.
class PairingDocumentFileAccess {
public:
    virtual ~PairingDocumentFileAccess() = default;
    // The file's bytes, at most maximumByteCount + 1 of them, or the file system's error.
    virtual asio::awaitable<std::expected<Bytes, FileSystemError>> read(std::string path,
                                                                        std::size_t maximumByteCount) = 0;
    // Deletes the file; never fails.
    virtual asio::awaitable<void> removeBestEffort(std::string path) = 0;
};

// The file system, on the detached pool. Reading opens without blocking and refuses
// anything but a regular file (a FIFO or a device would hold the reader for ever);
// symbolic links are followed.
class SystemPairingDocumentFileAccess final : public PairingDocumentFileAccess {
public:
    asio::awaitable<std::expected<Bytes, FileSystemError>> read(std::string path,
                                                                std::size_t maximumByteCount) override;
    asio::awaitable<void> removeBestEffort(std::string path) override;

    // The same read, on the calling thread.
    static std::expected<Bytes, FileSystemError> readNow(const std::string& path, std::size_t maximumByteCount);
};

}  // namespace veltrin

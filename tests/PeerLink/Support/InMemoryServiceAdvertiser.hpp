#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PeerLink/ServiceAdvertising.hpp"

namespace veltrin::testing {

// What an in-memory advertiser published, shared with the test that made it.
struct AdvertisedServices {
    struct Entry {
        DnsSdServiceDescription service;
        std::uint16_t port = 0;
        bool stopped = false;
    };

    std::mutex mutex;
    std::vector<Entry> entries;
    // When set, every start fails with this error.
    std::optional<DnsSdBrowserError> failure;

    std::vector<Entry> snapshot() {
        std::lock_guard lock(mutex);
        return entries;
    }
};

// Publishes into an AdvertisedServices record instead of the network.
class InMemoryServiceAdvertiser final : public ServiceAdvertising {
public:
    explicit InMemoryServiceAdvertiser(std::shared_ptr<AdvertisedServices> record) : record_(std::move(record)) {}

    std::expected<void, DnsSdBrowserError> start(const DnsSdServiceDescription& service,
                                                   std::uint16_t port) override {
        std::lock_guard lock(record_->mutex);
        if (record_->failure) return std::unexpected(*record_->failure);
        index_ = record_->entries.size();
        record_->entries.push_back({service, port, false});
        return {};
    }
    std::optional<std::string> publishedName() const override {
        std::lock_guard lock(record_->mutex);
        if (!index_) return std::nullopt;
        return record_->entries[*index_].service.name;
    }
    void stop() override {
        std::lock_guard lock(record_->mutex);
        if (index_) record_->entries[*index_].stopped = true;
    }

    // A factory for the listeners' advertiser parameter.
    static auto factory(std::shared_ptr<AdvertisedServices> record) {
        return [record]() -> std::unique_ptr<ServiceAdvertising> {
            return std::make_unique<InMemoryServiceAdvertiser>(record);
        };
    }

private:
    std::shared_ptr<AdvertisedServices> record_;
    std::optional<std::size_t> index_;
};

}  // namespace veltrin::testing

#pragma once

// The host-side SSD caching branch of the tree: the caching manager below the
// root, and below it the accelerated volumes the cache driver reports and,
// for every disk of the operating system, a cache-volume and a data-volume
// candidate with the same attributes. All four find nothing, and fail, when
// the cache driver is absent.

#include <cstdint>

#include "common/string.h"
#include "core/device/mod_root.h"
#include "core/operation/device_operation.h"
#include "schema/caching/caching_manager.h"

struct CacheVolumeRecord;
struct OsDiskRecord;

namespace Operations {

class DiscoverCachingManager : public Schema::VisitorModRoot, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverCachingManager();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::ModRoot& root) override;
};

class DiscoverCachingManagerCVA : public Schema::VisitorCachingManager, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverCachingManagerCVA();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::CachingManager& manager) override;
};

class DiscoverCachingManagerCacheVol : public Schema::VisitorCachingManager, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverCachingManagerCacheVol();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::CachingManager& manager) override;
};

class DiscoverCachingManagerDataVol : public Schema::VisitorCachingManager, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverCachingManagerDataVol();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::CachingManager& manager) override;
};

// "%d:%d:%d:%d" of a volume address's bytes 1, 3, 0 and 2.
Common::string CacheVolumeAddressText(const std::uint8_t* address);
// The disk's size in GiB, "%10.2f".
Common::string DiskSizeGbText(std::uint64_t bytes);

} // namespace Operations

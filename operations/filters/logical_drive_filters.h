#pragma once

// Shared availability filters about the kind of an array or logical drive
// (data, caching, split-mirror backup) and about whether a logical drive may
// be deleted from its place in its array.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

// Arrays must be data arrays (caching arrays with cachingVolume set),
// logical drives data logical drives; any other device passes.
class FilterIsDataLogicalDevice : public Core::Filter {
public:
    explicit FilterIsDataLogicalDevice(bool cachingVolume);

private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

    bool m_cachingVolume;
};

// Refuses split-mirror backup arrays and logical drives and their orphans.
class FilterIsNotBackupLogicalDevice : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// The logical drive may be deleted: it is the last deleteable one of its
// array, or the array, its caching partner and the controller allow taking
// it from the middle.
class FilterDeleteableLogicalDrive : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

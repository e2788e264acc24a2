#pragma once

// Shared availability filters of the writes that configure storage: whether
// a controller holds a configuration, whether a new array can be made,
// whether the unassigned drives can be configured, whether a new logical
// drive fits on an array, and whether any array has room for one.

#include "common/shared_ptr.h"
#include "core/device/device.h"
#include "core/operation/filter.h"

// The storage domain reports logical drives and holds a physical drive in
// status OK.
class FilterConfiguredController : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// Whether FilterCreateArray counts the drive as usable for a new array: in
// status OK, or predicting a failure while the domain does not rebuild
// spares for predicted failures.
bool IsDriveUsableForNewArray(const Core::Device& drive, const Common::shared_ptr<Core::Device>& domain);
// The unassigned drives at or below the domain that are usable so.
Core::DeviceList UsableUnassignedDrives(const Common::shared_ptr<Core::Device>& domain);

// A new array can be made on the controller or storage system: the domain
// is fit, below its logical-drive limit and has a usable unassigned drive.
class FilterCreateArray : public Core::Filter {
protected:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

private:
    static Core::FilterReturn Answer(const Common::shared_ptr<Core::Device>& device);
};

// The unassigned drives of a local domain can be configured.
class FilterConfigureUnassignedPhysicalDrive : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

// A new logical drive fits on the array. ignoreLogicalDriveCount: the drive
// is not a new one, so the controller's limit is not tested; cachingVolume:
// a caching volume on a caching array.
class FilterCreateLogicalDrive : public Core::Filter {
public:
    FilterCreateLogicalDrive(bool ignoreLogicalDriveCount, bool cachingVolume);

protected:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;

private:
    bool m_ignoreLogicalDriveCount;
    bool m_cachingVolume;
};

// Some array at or below the device has room for a new logical drive.
class FilterConfigureUnusedSpace : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

#pragma once

// Deleting an array with its logical drives (and the caching array that
// would be left serving nothing), and returning a controller's settings to
// their defaults once its last data array goes.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "core/operation/operation_return.h"
#include "schema/array/array.h"

// Runs with default arguments each controller-settings write the device (a
// storage domain or an array controller) offers; success or the first
// failure. The spare rewrite after a deletion, the spare mode and the
// accelerator run even after one of them failed, then the first of their
// failures is the result. afterDelete: an array or logical drive
// was deleted or the configuration cleared (false: a logical drive was
// created).
Core::OperationReturn ApplyDefaultControllerSettings(Common::shared_ptr<Core::Device> device, bool afterDelete);

// An array whose cached logical drives have their cache logical drives last
// on a caching array that serves other arrays too, or no such drives.
class DeleteableArrayFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

namespace Operations {

// "OPERATION_WRITE_DELETE_ARRAY": no arguments.
class WriteDeleteArray : public Core::DeviceOperation, public Schema::VisitorArray {
public:
    using Core::DeviceOperation::Visit;
    WriteDeleteArray();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;
    Core::OperationReturn Visit(Schema::Array& array) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

} // namespace Operations

#pragma once

#include "common/shared_ptr.h"
#include "common/string.h"

namespace Core {
class Device;
}

// The block count of a drive's nominal size (its decimal units read as
// powers of 1024), from the drive's ATTR_NAME_TOTAL_BLOCKS, as decimal text.
// Empty when the drive has no block count, or when the count is negative,
// not finite or so large that no 64-bit nominal count exists.
Common::string NominalTotalBlocks(const Core::Device& drive);
// The same for a block count in its published text form.
Common::string NominalTotalBlocks(const Common::string& reported);

// Where a drive sits relative to the server's memory, for the one model
// whose bays are told apart: an ATTR_VALUE_LOCATION_HINT_ value.
Common::string DriveLocationHint(Common::shared_ptr<Core::Device> domain, const Core::Device& drive);

// The canonical product id of an enclosure module's family, the product id
// unchanged when it belongs to no family, or an empty text when the device
// has no ATTR_NAME_PRODUCT_ID. Serialised under a process-wide lock: the
// enclosure firmware flash threads call it too.
Common::string EnclosureModuleFamily(Common::shared_ptr<Core::Device> device);

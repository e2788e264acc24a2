/*
 * Offers two layout repairs on an array, each a single edit of its placement model. Both
 * operations follow the same path: pFilterImpl supplies a filter that starts with CommonSteps and
 * then tests the array's own attributes, and Visit passes one model call to
 * VirtualArray::CommitEdit and returns its result. The two filters ask for different array states:
 * gap removal needs the status that reports gaps, while alignment needs status OK together with
 * unaligned logical drives and free blocks.
 */
#include "operations/write/transform/remove_gaps_align.h"

#include "operations/filters/controller_state_filters.h"
#include "operations/filters/logical_drive_filters.h"
#include "operations/filters/transformation_filters.h"
#include "operations/write/transform/virtual_array.h"
#include "schema/filters/controller_filters.h"

namespace {

const char* const kStatus = "ATTR_NAME_STATUS";
const char* const kOk = "ATTR_VALUE_STATUS_OK";
const char* const kGaps = "ATTR_VALUE_STATUS_LOGICAL_DRIVES_NOT_CONTIGUOUS";

// The steps both filters share up to the array's own tests: a saved data
// array on a controller without caching drives that can transform now.
Core::FilterReturn CommonSteps(const Common::shared_ptr<Core::Device>& device)
{
    return FilterSavedArrayTransformable(device, "ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
}

class WriteRemoveGapsFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result = CommonSteps(device);
        // Two tests on the status give two reasons: a status that is neither OK nor the gaps
        // status is reported as not OK, while an array that is OK passes here and is refused next
        // for having no gaps. Only the gaps status gets through both.
        if (result.IsAvailable() && !device->HasAttributeValue(kStatus, kOk) && !device->HasAttributeValue(kStatus, kGaps)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        if (result.IsAvailable() && !device->HasAttributeValue(kStatus, kGaps)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_HAS_NO_GAPS");
        }
        if (result.IsAvailable()) {
            result = FilterArrayLDStatus().Apply(device);
        }
        return result;
    }
};

class WriteAlignLogicalDrivesFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn result = CommonSteps(device);
        if (result.IsAvailable() && !device->HasAttributeValue("ATTR_NAME_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES",
                                                              "ATTR_VALUE_ARRAY_HAS_UNALIGNED_LOGICAL_DRIVES_TRUE")) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NO_UNALIGNED_LOGICAL_DRIVES");
        }
        if (result.IsAvailable()) {
            // A missing free-block count is reported as unknown, not as lack of space. The count
            // is compared as text, so just the string 0 means that no space is left for the
            // alignment.
            if (!device->HasAttribute("ATTR_NAME_FREE_BLOCKS")) {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_UNKNOWN");
            } else if (device->GetAttributeString("ATTR_NAME_FREE_BLOCKS") == "0") {
                result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NO_ENOUGH_SPACE_FOR_ALIGNMENT");
            }
        }
        // The gaps status counts as not OK here, so an array cannot be aligned while its status
        // reports gaps. The test comes late, so a lack of free blocks is reported ahead of a bad
        // status.
        if (result.IsAvailable() && !device->HasAttributeValue(kStatus, kOk)) {
            result.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_ARRAY_STATUS_NOT_OK");
        }
        if (result.IsAvailable()) {
            result = FilterArrayLDStatus().Apply(device);
        }
        return result;
    }
};

} // namespace

namespace Operations {

WriteRemoveArrayGaps::WriteRemoveArrayGaps() : Core::DeviceOperation(7) {}

Common::string WriteRemoveArrayGaps::GetName() const
{
    return "OPERATION_WRITE_REMOVE_ARRAY_GAPS";
}

std::int32_t WriteRemoveArrayGaps::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteRemoveArrayGaps::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteRemoveGapsFilter());
}

Core::OperationReturn WriteRemoveArrayGaps::Visit(Schema::Array& array)
{
    return VirtualArray::CommitEdit(array.GetSelf(), [](VirtualArray& model) { model.RemoveGaps(); });
}

WriteAlignLogicalDrives::WriteAlignLogicalDrives() : Core::DeviceOperation(7) {}

Common::string WriteAlignLogicalDrives::GetName() const
{
    return "OPERATION_WRITE_ALIGN_LOGICAL_DRIVES";
}

std::int32_t WriteAlignLogicalDrives::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteAlignLogicalDrives::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteAlignLogicalDrivesFilter());
}

Core::OperationReturn WriteAlignLogicalDrives::Visit(Schema::Array& array)
{
    return VirtualArray::CommitEdit(array.GetSelf(), [](VirtualArray& model) { model.AlignLogicalDrives(); });
}

} // namespace Operations

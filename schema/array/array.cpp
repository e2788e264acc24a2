/*
 * Implements an array device, whose drive sets are bit maps that also decide its identity.
 * Construction copies the maps and publishes the type, number and spare rebuild mode as
 * attributes. At rediscovery, Equals matches an old and a new object by their data drives, and
 * UpdateFrom then moves the new state into the old object. The unique id uses the array number
 * instead, so it can change while the array still counts as the same one.
 */
#include "schema/array/array.h"

#include <cstring>

#include "core/device/device_cast.h"

bool operator==(const DriveMap& left, const DriveMap& right)
{
    if (left.GetByteSize() != right.GetByteSize()) {
        return false;
    }
    // Two empty maps are equal whatever their pointers hold, so this test has to come before the
    // null test.
    if (left.GetByteSize() == 0) {
        return true;
    }
    // A map with a size but no bits equals only another map without bits; this also keeps null
    // away from memcmp.
    if (left.GetBits() == nullptr || right.GetBits() == nullptr) {
        return left.GetBits() == right.GetBits();
    }
    return std::memcmp(left.GetBits(), right.GetBits(), static_cast<std::size_t>(left.GetByteSize())) == 0;
}

bool operator!=(const DriveMap& left, const DriveMap& right)
{
    return !(left == right);
}

namespace Schema {

namespace {
// Copies the bits and the four layout fields of any map.
template <class M>
void CopyMap(M& target, const DriveMap& source)
{
    // The cast selects the assignment of the DriveMap base, so a logical or physical map can be
    // filled from any DriveMap.
    static_cast<DriveMap&>(target) = source;
}
} // namespace

VisitorArray::~VisitorArray() {}

Array::Array(std::uint16_t number, const DriveMap& logicalDrives, const DriveMap& dataDrives,
             const DriveMap& transientDataDrives, const DriveMap& spares, const DriveMap& activeSpares,
             const DriveMap& failedDrives, const VolumeList& volumes, std::int32_t spareRebuildMode,
             bool acceleratedIOPath)
    : m_volumes(volumes), m_number(number), m_spareRebuildMode(spareRebuildMode),
      m_acceleratedIOPath(acceleratedIOPath), m_configurationChanged(false)
{
    CopyMap(m_logicalDrives, logicalDrives);
    CopyMap(m_dataDrives, dataDrives);
    CopyMap(m_transientDataDrives, transientDataDrives);
    CopyMap(m_spares, spares);
    CopyMap(m_activeSpares, activeSpares);
    CopyMap(m_failedDrives, failedDrives);

    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_ARRAY")));
    PublishAttribute(*this, Core::AttributePair("ATTR_NAME_ARRAY_NUMBER", Core::AttributeValue(DecimalText(number))));
    // Only 0 and 1 have a published name. A mode of 2, for example, stays readable through
    // GetSpareRebuildMode but leaves the attribute out.
    if (spareRebuildMode == 0 || spareRebuildMode == 1) {
        PublishAttribute(*this, Core::AttributePair("ATTR_NAME_SPARE_REBUILD_MODE",
                                                    Core::AttributeValue(spareRebuildMode == 0
                                                                             ? "ATTR_VALUE_SPARE_REBUILD_MODE_DEDICATED"
                                                                             : "ATTR_VALUE_SPARE_REBUILD_MODE_ROAMING")));
    }
}

Array::Array(const Array& other)
    : Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Array>(other),
      BMICForwardDevice(), DeviceOperationRegistry<Array>(), Common::LocalStaticAllocator<Array, 33, 8>(),
      m_volumes(other.m_volumes), m_number(other.m_number), m_logicalDrives(other.m_logicalDrives),
      m_dataDrives(other.m_dataDrives), m_transientDataDrives(other.m_transientDataDrives), m_spares(other.m_spares),
      m_activeSpares(other.m_activeSpares), m_failedDrives(other.m_failedDrives),
      m_spareRebuildMode(other.m_spareRebuildMode), m_acceleratedIOPath(other.m_acceleratedIOPath),
      m_configurationChanged(other.m_configurationChanged)
{
}

Array::~Array() {}

void Array::AddLogicalDrive(std::uint16_t number)
{
    // A map of 16 bytes holds bits 0 to 127, so 127 is set and 128 is ignored.
    if (number < m_logicalDrives.GetByteSize() * 8) {
        m_logicalDrives.SetBit(number);
    }
}

void Array::RemoveLogicalDrive(std::uint16_t number)
{
    if (number < m_logicalDrives.GetByteSize() * 8) {
        m_logicalDrives.ClearBit(number);
    }
}

void Array::SetSpareDriveMap(const DriveMap& spares)
{
    CopyMap(m_spares, spares);
}

bool Array::Equals(Core::Device* other)
{
    // A null result from the cast, as for a device of another type, means not equal.
    Array* array = Core::DeviceCast<Array>(other);
    return array != nullptr && array->m_dataDrives == m_dataDrives;
}

void Array::UpdateFrom(Common::shared_ptr<Core::Device> rediscovered)
{
    Array* fresh = dynamic_cast<Array*>(rediscovered.get());
    // The test against this is essential: updating from itself would clear m_volumes and then copy
    // from the list just emptied.
    if (fresh == nullptr || fresh == this) {
        return;
    }
    // Attributes are not cleared: the core copies the new ones over them.
    m_number = fresh->m_number;
    m_logicalDrives = fresh->m_logicalDrives;
    m_dataDrives = fresh->m_dataDrives;
    m_transientDataDrives = fresh->m_transientDataDrives;
    m_spares = fresh->m_spares;
    m_activeSpares = fresh->m_activeSpares;
    m_failedDrives = fresh->m_failedDrives;
    m_spareRebuildMode = fresh->m_spareRebuildMode;
    m_volumes.clear();
    for (VolumeList::const_iterator it = fresh->m_volumes.begin(); it != fresh->m_volumes.end(); ++it) {
        m_volumes.push_back(*it);
    }
    m_acceleratedIOPath = fresh->m_acceleratedIOPath;
    // The state now matches what discovery found, so a pending change mark is dropped, whatever
    // the fresh object carries.
    m_configurationChanged = false;
}

Common::string Array::BuildUniqueId()
{
    // Array number 2 ends the id in ",A:2", after the path of its domain.
    return DomainPath(*this) + ",A:" + DecimalText(m_number);
}

Core::OperationReturn Array::AcceptOperation(Core::VisitorDevice& visitor)
{
    return AcceptVisitor<VisitorArray>(*this, visitor);
}

} // namespace Schema

/*
 * Declares the two group devices that sit below a logical drive, with a visitor interface for
 * each. Both are plain Core::Device types rather than composites, and refer to their member drives
 * by number instead of holding them as children. They stay separate types so that each has its own
 * operation list and visitor.
 */
#pragma once

#include <cstdint>

#include "common/allocator.h"
#include "common/list.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device.h"
#include "schema/frame/device_class.h"

namespace Schema {

class MirrorGroup;
class ParityGroup;

class VisitorMirrorGroup {
public:
    virtual ~VisitorMirrorGroup();
    virtual Core::OperationReturn Visit(MirrorGroup& device) = 0;
};

class VisitorParityGroup {
public:
    virtual ~VisitorParityGroup();
    virtual Core::OperationReturn Visit(ParityGroup& device) = 0;
};

// Holds drive numbers, not bits as a drive map does, so order and duplicates are kept.
typedef Common::list<unsigned short> GroupDriveList;

// A mirror group of a logical drive: the physical drive numbers of its
// members, in discovery order. Its number lives only in its attribute.
class MirrorGroup : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, MirrorGroup>,
                    public DeviceOperationRegistry<MirrorGroup>,
                    public Common::LocalStaticAllocator<MirrorGroup, 1, 8> {
public:
    // The number is at most 255 and is passed on to the attributes; only the list is stored in a
    // field.
    MirrorGroup(std::uint8_t number, const GroupDriveList& drives);
    MirrorGroup(const MirrorGroup& other);
    ~MirrorGroup() override;

    // Returns the list itself, so a caller's edits change the group until UpdateFrom replaces the
    // contents.
    GroupDriveList& GetDriveList() { return m_drives; }

    bool Equals(Core::Device* other) override;
    // Refreshes the member list from a rediscovered group of the same type and ignores other
    // types.
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    GroupDriveList m_drives;
};

// A parity group of a logical drive, shaped like a mirror group.
class ParityGroup : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, ParityGroup>,
                    public DeviceOperationRegistry<ParityGroup>,
                    public Common::LocalStaticAllocator<ParityGroup, 1, 8> {
public:
    ParityGroup(std::uint8_t number, const GroupDriveList& drives);
    ParityGroup(const ParityGroup& other);
    ~ParityGroup() override;

    GroupDriveList& GetDriveList() { return m_drives; }

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    GroupDriveList m_drives;
};

} // namespace Schema

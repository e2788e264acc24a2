/*
 * Declares the nodes of the enclosure side of the device tree, with one visitor interface for each
 * node class. A node's AcceptOperation names its interface to AcceptVisitor, which is how an
 * operation is matched to the kind of device it handles. Enclosures hold their bus and box pairs
 * and a shared pointer to their processor, while a cage holds the drive map of a single pair.
 * Processors and expanders carry a pass-through address from which a device index can be computed.
 * Members used for identity are copied with a node, so a clone still equals its source.
 */
#pragma once

#include <cstdint>

#include "command/bmic/bmic_device.h"
#include "command/bmic/drive_map.h"
#include "common/allocator.h"
#include "common/list.h"
#include "common/pair.h"
#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/device/device_composite.h"
#include "command/scsi/passthrough_devices.h"
#include "schema/frame/device_class.h"

namespace Schema {

// The visitors below take these classes by reference and the classes come later, so the names are
// needed first.
class StorageEnclosure;
class DriveCage;
class Expander;
class SEP;
class Phy;

// An operation on storage enclosures implements this interface; it is the one
// StorageEnclosure::AcceptOperation asks for. The four interfaces after it serve their own classes
// in the same way.
class VisitorStorageEnclosure {
public:
    virtual ~VisitorStorageEnclosure();
    virtual Core::OperationReturn Visit(StorageEnclosure& device) = 0;
};

class VisitorDriveCage {
public:
    virtual ~VisitorDriveCage();
    virtual Core::OperationReturn Visit(DriveCage& device) = 0;
};

class VisitorExpander {
public:
    virtual ~VisitorExpander();
    virtual Core::OperationReturn Visit(Expander& device) = 0;
};

class VisitorSEP {
public:
    virtual ~VisitorSEP();
    virtual Core::OperationReturn Visit(SEP& device) = 0;
};

class VisitorPhy {
public:
    virtual ~VisitorPhy();
    virtual Core::OperationReturn Visit(Phy& device) = 0;
};

// Bus first, then box. Both are unsigned char, so a swapped pair compiles without complaint.
typedef Common::pair<unsigned char, unsigned char> BusBox;
typedef Common::list<BusBox> BusBoxList;

// The index a SAS device's pass-through address encodes in its bytes 6 and
// 7: ((a[7] & 0x3F) * 256 + a[6] - 256), wrapping in 16 bits.
std::uint16_t PassThruDeviceIndex(const PassThroughAddress& address);

// One enclosure processor, reached by pass-through at its address, or known
// only by its BMIC device number.
class SEP : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, SEP>,
            public BMICForwardDevice,
            public ConcretePassThruDevice,
            public DeviceOperationRegistry<SEP>,
            public Common::LocalStaticAllocator<SEP, 1, 8> {
public:
    // Marks a processor that was built from an address. Equals tests for this value to choose
    // between comparing addresses and comparing numbers.
    static constexpr std::uint16_t kNoDeviceNumber = 0xFFFF;

    // Leaves the stored number at kNoDeviceNumber, so the index is computed from the target's
    // address.
    explicit SEP(const PassThroughTarget& target);
    // No handle and an all-zero address: pass-through requests find no handle.
    explicit SEP(std::uint16_t deviceNumber);
    SEP(const SEP& other);
    ~SEP() override;

    // Gives kNoDeviceNumber for a processor built from an address; GetDeviceIndex answers for both
    // forms.
    std::uint16_t GetDeviceNumber() const { return m_deviceNumber; }
    // The stored number without a handle, else the index of the address.
    std::uint16_t GetDeviceIndex() const;

    // Capability tests by product id and firmware revision.
    bool SupportsZoning();
    bool SupportsConfigurationMode();

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    // Set at construction and changed by no method of this class.
    std::uint16_t m_deviceNumber;
};

// One drive enclosure behind a controller or SAS adapter.
class StorageEnclosure
    : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, StorageEnclosure>,
      public BMICForwardDevice,
      public DeviceOperationRegistry<StorageEnclosure>,
      public Common::LocalStaticAllocator<StorageEnclosure, 9, 8> {
public:
    // The key is the enclosure's identity and has to differ between enclosures of one domain,
    // because Equals and the unique id use nothing else of the enclosure itself.
    StorageEnclosure(std::uint8_t box, const Common::string& serialNumber, const Common::string& key,
                     std::uint8_t passThroughTarget);
    StorageEnclosure(const StorageEnclosure& other);
    ~StorageEnclosure() override;

    void AddBusBox(const BusBox& busBox);
    // Refers to the live list: a later AddBusBox or UpdateFrom changes what the caller sees, and
    // the reference must not outlive the enclosure.
    const BusBoxList& GetBusBoxList() const { return m_busBoxes; }
    std::uint8_t GetPassThroughTarget() const { return m_passThroughTarget; }
    Common::string GetKey() const { return m_key; }
    // Shared with clones and with the enclosure that takes this one over.
    void SetProcessor(const Common::shared_ptr<SEP>& processor);
    // The constructor sets no processor, so check the pointer before use. It can also change when
    // UpdateFrom takes over the one of a rediscovered enclosure.
    Common::shared_ptr<SEP> GetProcessor() const { return m_processor; }

    bool Equals(Core::Device* other) override;
    // Takes over the members of the fresh node, including the key, and leaves this node alone when
    // the argument is not an enclosure.
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    Common::string m_key;
    BusBoxList m_busBoxes;
    std::uint8_t m_passThroughTarget;
    Common::shared_ptr<SEP> m_processor;
};

// The bays of one (bus, box) pair of an enclosure.
class DriveCage : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, DriveCage>,
                  public BMICForwardDevice,
                  public DeviceOperationRegistry<DriveCage>,
                  public Common::LocalStaticAllocator<DriveCage, 9, 8> {
public:
    // The drive map is copied in, so later changes to the caller's map do not reach the cage.
    DriveCage(std::uint8_t bus, std::uint8_t box, const Common::string& portName, const DriveMap& driveMap);
    DriveCage(const DriveCage& other);
    ~DriveCage() override;

    std::uint8_t GetBus() const { return m_bus; }
    std::uint8_t GetBox() const { return m_box; }
    Common::string GetPortName() const { return m_portName; }
    // Gives write access to the cage's own map. Changes made through it last until UpdateFrom
    // replaces the map with that of the rediscovered cage.
    PhysicalDriveMap& GetDriveMap() { return m_driveMap; }

    bool Equals(Core::Device* other) override;
    void UpdateFrom(Common::shared_ptr<Core::Device> rediscovered) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    // Bus, box and port name form the identity together; UpdateFrom overwrites them along with the
    // map.
    std::uint8_t m_bus;
    std::uint8_t m_box;
    Common::string m_portName;
    PhysicalDriveMap m_driveMap;
};

// One SAS expander, known by its pass-through address.
class Expander : public Common::CloneableInherit<Core::DeviceComposite, Common::shared_ptr<Core::Device>, Expander>,
                 public BMICForwardDevice,
                 public ConcretePassThruDevice,
                 public DeviceOperationRegistry<Expander>,
                 public Common::LocalStaticAllocator<Expander, 1, 8> {
public:
    explicit Expander(const PassThroughTarget& target);
    Expander(const Expander& other);
    ~Expander() override;

    // Computed from the address at each call and stored nowhere. An expander has no form without
    // an address, so there is no stored number to fall back on as in SEP.
    std::uint16_t GetDeviceIndex() const { return PassThruDeviceIndex(getAddress().second); }

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;
};

// One SAS phy of an expander, enclosure processor or drive.
class Phy : public Common::CloneableInherit<Core::Device, Common::shared_ptr<Core::Device>, Phy>,
            public BMICForwardDevice,
            public DeviceOperationRegistry<Phy>,
            public Common::LocalStaticAllocator<Phy, 1, 8> {
public:
    explicit Phy(std::uint16_t number);
    Phy(const Phy& other);
    ~Phy() override;

    std::uint16_t GetPhyNumber() const { return m_number; }

    bool Equals(Core::Device* other) override;
    Common::string BuildUniqueId() override;
    Core::OperationReturn AcceptOperation(Core::VisitorDevice& visitor) override;

private:
    // Unique only under one parent, which is why the phy's id is built on the parent's path.
    std::uint16_t m_number;
};

} // namespace Schema

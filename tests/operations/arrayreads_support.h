/*
 * Builds small device trees by hand and gives their controller canned replies, so that a test
 * decides which bytes a read sees. A test sizes a reply with Answer, fills it with Put, hangs
 * arrays and drives below a ScriptedController and performs an operation. The commands end in
 * sendBmic, which reduces a request to a (command, unit) key, logs the key and copies the stored
 * bytes back. Replies must be in place before the operation runs, since a key without one fails.
 * The log and the cache flag remain for the test to inspect.
 */
#pragma once

// A controller whose BMIC commands are answered from bytes a test sets per
// command and addressed unit (logical drive, or physical drive for 0x15), so
// array and logical-drive reads run through the real command objects,
// forwarding faces and command sender on hand-built trees.

#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "command/bmic/bmic_command.h"
#include "command/bmic/drive_map.h"
#include "core/operation/device_operation.h"
#include "schema/array/array.h"
#include "schema/controller/array_controller.h"
#include "schema/drive/logical_drive.h"
#include "schema/drive/physical_drive.h"
#include "tests/operations/operations_test_support.h"

namespace ArrayReadsTest {

typedef Common::shared_ptr<Core::Device> DevicePtr;
typedef std::vector<std::uint8_t> Bytes;

// Writes the value lowest byte first: 0x1388 with width 2 at offset 4 stores 0x88 at 4 and 0x13 at
// 5. The buffer must already be large enough, as at() throws past the end, and width must not
// exceed 8.
inline void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width; ++i) {
        bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

class ScriptedController : public Schema::ArrayController {
public:
    ScriptedController(std::uint16_t maxLogical = 32, std::uint16_t maxPhysical = 128)
        : Schema::ArrayController(reinterpret_cast<DexmoHandle>(0x10), 0, maxLogical, maxPhysical, "SCRIPTED")
    {
    }
    // Operators at class scope hide any inherited ones, so the object's storage comes from the
    // global heap and goes back to it.
    static void* operator new(std::size_t size) { return ::operator new(size); }
    static void operator delete(void* p) { ::operator delete(p); }

    // Answers by (command, unit); a command without an answer fails with
    // command status 4.
    std::map<std::pair<std::uint8_t, std::uint16_t>, Bytes> answers;
    // Keys in the order of arrival, with the unit as sendBmic computed it; requests that fail for
    // want of an answer are logged too.
    std::vector<std::pair<std::uint8_t, std::uint16_t>> sent;
    bool lastBypassCache = false;

    // Grows the reply with zero bytes but never shrinks or clears it, so repeated calls can fill
    // different fields of one reply. Even a size of 0 creates an entry, which then counts as an
    // answer.
    Bytes& Answer(std::uint8_t command, std::uint16_t unit, std::size_t size)
    {
        Bytes& bytes = answers[std::make_pair(command, unit)];
        if (bytes.size() < size) {
            bytes.resize(size, 0);
        }
        return bytes;
    }

    bool sendBmic(BmicCommandRequest& request) override
    {
        // The request's own unit serves as the key unless the command carries its target in the
        // block field. For 0xC1, block 0x00020005 gives 2 * 0x1000 + 5 = 0x2005.
        std::uint16_t unit = request.unit;
        if (request.command == 0x15) {
            // The drive number is the top byte modulo 128: block 0x85000000 gives 133 % 128 = 5.
            unit = static_cast<std::uint16_t>(((request.block >> 24) & 0xFF) % 128);
        } else if (request.command == 0xC1) {
            // Page 0: the cache status; page p of logical drive n: 0x1000 * p + n.
            unit = static_cast<std::uint16_t>(((request.block >> 16) & 0xF) * 0x1000 + (request.block & 0xFFF));
        } else if (request.command == 0x70 || request.command == 0xE5) {
            // One reply serves these commands whatever unit the request names.
            unit = 0;
        }
        sent.push_back(std::make_pair(request.command, unit));
        lastBypassCache = request.bypassCache;
        request.driverResult = 0;
        std::map<std::pair<std::uint8_t, std::uint16_t>, Bytes>::iterator it =
            answers.find(std::make_pair(request.command, unit));
        if (it == answers.end()) {
            request.commandStatus = 4;
            // Still true: the request was delivered, and the failure is reported through
            // commandStatus alone.
            return true;
        }
        // Copies the shorter of the two lengths; any part of the caller's buffer past the stored
        // reply keeps its old content.
        const std::size_t n = it->second.size() < request.dataLength ? it->second.size() : request.dataLength;
        if (request.data != nullptr && n > 0) {
            std::memcpy(request.data, it->second.data(), n);
        }
        request.commandStatus = 0;
        return true;
    }
    std::size_t CountSent(std::uint8_t command) const
    {
        std::size_t count = 0;
        for (const auto& s : sent) {
            count += s.first == command ? 1 : 0;
        }
        return count;
    }
};

// Takes ownership of the raw pointer, so pass a freshly created device; one that already has an
// owner would be deleted twice.
inline DevicePtr Adopt(const DevicePtr& parent, Core::Device* device)
{
    DevicePtr child(device);
    parent->AddDevice(child);
    return child;
}

inline void Set(const DevicePtr& device, const char* name, const char* value)
{
    device->AddAttribute(Core::AttributePair(name, Core::AttributeValue(value)));
}

inline void SetPrivate(const DevicePtr& device, const char* name, const char* value)
{
    // The text is wrapped as a Common::string, the type a reader has to ask the Any for.
    device->AddPrivateAttribute(Core::PrivateAttributePair(name, Common::Any(Common::string(value))));
}

// Turns the number lists into bit maps, so their order and duplicates do not matter. The two map
// arguments given as `none` stay empty.
inline DevicePtr ArrayOn(const DevicePtr& parent, std::vector<int> data, std::vector<int> logical,
                         std::vector<int> spares = {}, std::vector<int> failed = {}, std::uint16_t number = 0)
{
    PhysicalDriveMap dataMap, spareMap, failedMap, none;
    LogicalDriveMap logicalMap;
    for (int n : data) dataMap.SetBit(n);
    for (int n : spares) spareMap.SetBit(n);
    for (int n : failed) failedMap.SetBit(n);
    for (int n : logical) logicalMap.SetBit(n);
    return Adopt(parent, new Schema::Array(number, logicalMap, dataMap, none, spareMap, none, failedMap,
                                           Schema::VolumeList(), 0, false));
}

inline DevicePtr LogicalOn(const DevicePtr& array, std::uint16_t number)
{
    // Uses the same handle value as ScriptedController, as DriveOn does.
    return Adopt(array, new Schema::LogicalDrive(number, "0", "0", "0", "0", reinterpret_cast<DexmoHandle>(0x10), 0, ""));
}

inline DevicePtr DriveOn(const DevicePtr& controller, std::uint16_t number, std::int32_t kind = 0)
{
    return Adopt(controller, new Schema::PhysicalDrive(reinterpret_cast<DexmoHandle>(0x10), number, kind));
}

// Performs the operation in the given enumeration phase.
template <class T>
Core::OperationReturn PerformInPhase(const DevicePtr& device, int phase)
{
    Common::shared_ptr<Core::DeviceOperation> operation(new T());
    // The phase has to be attached before the operation is performed, which is why the operation
    // is created here and not by the caller.
    operation->SetEnumerationContext(Common::shared_ptr<Core::EnumerationContext>(new Core::EnumerationContext(phase)));
    return device->PerformOperation(operation);
}

} // namespace ArrayReadsTest

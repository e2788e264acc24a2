/*
 * Takes and releases the lock on a storage system by sending a request word to the controller and
 * translating the word it answers into ATTR_NAME_LOCK_STATE. Both operations share
 * SendLockRequest, and the attribute changes only after a successful exchange with an answer they
 * recognise. The unlock filter reads that same attribute, so the state published by a lock is what
 * makes the unlock available.
 */
#include "operations/write/controller/storage_system_lock.h"

#include <cstring>

#include "command/bmic/controller_commands.h"
#include "command/bmic/traits.h"
#include "core/device/attribute_source.h"
#include "core/operation/filter.h"
#include "schema/command/command_sender.h"

namespace {

const char* const kLockState = "ATTR_NAME_LOCK_STATE";
const char* const kByThis = "ATTR_VALUE_LOCK_STATE_LOCKED_BY_THIS";
const char* const kByOther = "ATTR_VALUE_LOCK_STATE_LOCKED_BY_OTHER";
const char* const kByNone = "ATTR_VALUE_LOCK_STATE_LOCKED_BY_NONE";
// Both request words have the top bit set; the lock request adds bits 10 and 13.
constexpr std::uint32_t kLockRequest = 0x80002400u;
constexpr std::uint32_t kUnlockRequest = 0x80000000u;

// Refuses nothing: a lock held by another host comes to light only in the controller's answer to
// Visit.
class WriteLockStorageSystemFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device>) override { return Core::FilterReturn(); }
};

class WriteUnlockStorageSystemFilter : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override
    {
        Core::FilterReturn answer;
        // A storage system whose lock state was never published is refused as well, because the
        // attribute has to be there with exactly this value.
        if (!device || !device->HasAttributeValue(kLockState, kByThis)) {
            answer.SetUnavailableReason("ATTR_VALUE_UNAVAILABLE_REASON_NOT_LOCKED_BY_THIS");
        }
        return answer;
    }
};

// Sends one lock-management request; false when it failed (the result then
// holds the sender's failure), else the controller's dwLock answer.
bool SendLockRequest(Schema::StorageSystem& storageSystem, std::uint32_t request, Core::OperationReturn& result,
                     std::uint32_t& answer)
{
    SenseControllerCommand<LockManagementTrait> command(request);
    // Each request must reach the controller: the lock may have changed hands.
    command.setBypassCache(true);
    if (!SendCommandAndPublishStatus(command, storageSystem, &result) || !result.Succeeded()) {
        return false;
    }
    answer = 0;
    // Copying the first four bytes avoids any assumption about the buffer's alignment. They are
    // taken in the host's byte order.
    std::memcpy(&answer, command.getBuffer().get(), sizeof answer);
    return true;
}

void PublishLockState(Schema::StorageSystem& storageSystem, const char* state)
{
    Core::AttributePublisher::PublishAttribute(storageSystem,
                                               Core::AttributePair(kLockState, Core::AttributeValue(state)));
}

} // namespace

namespace Operations {

WriteLockStorageSystem::WriteLockStorageSystem() : Core::DeviceOperation(7) {}

Common::string WriteLockStorageSystem::GetName() const
{
    return "OPERATION_WRITE_LOCK_STORAGE_SYSTEM";
}

std::int32_t WriteLockStorageSystem::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteLockStorageSystem::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteLockStorageSystemFilter());
}

Core::OperationReturn WriteLockStorageSystem::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    std::uint32_t answer = 0;
    if (SendLockRequest(storageSystem, kLockRequest, result, answer)) {
        // Answers 1 and 8 both count as held by this host. Success in the result means that the
        // exchange worked, not that the lock was gained: answer 4 also returns success, and the
        // published state tells the two apart. Any other answer leaves the earlier state in place.
        if (answer == 1 || answer == 8) {
            PublishLockState(storageSystem, kByThis);
        } else if (answer == 4) {
            PublishLockState(storageSystem, kByOther);
        }
    }
    return result;
}

WriteUnlockStorageSystem::WriteUnlockStorageSystem() : Core::DeviceOperation(7) {}

Common::string WriteUnlockStorageSystem::GetName() const
{
    return "OPERATION_WRITE_UNLOCK_STORAGE_SYSTEM";
}

std::int32_t WriteUnlockStorageSystem::GetKind() const
{
    return KIND_WRITE;
}

Common::shared_ptr<Core::Filter> WriteUnlockStorageSystem::pFilterImpl() const
{
    return Common::shared_ptr<Core::Filter>(new WriteUnlockStorageSystemFilter());
}

Core::OperationReturn WriteUnlockStorageSystem::Visit(Schema::StorageSystem& storageSystem)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_SUCCESS");
    std::uint32_t answer = 0;
    if (SendLockRequest(storageSystem, kUnlockRequest, result, answer)) {
        // Only 1 means released here; 8, which the lock operation accepts, changes nothing. After
        // a 4 the state names the other host, so the unlock filter refuses from then on.
        if (answer == 1) {
            PublishLockState(storageSystem, kByNone);
        } else if (answer == 4) {
            PublishLockState(storageSystem, kByOther);
        }
    }
    return result;
}

} // namespace Operations

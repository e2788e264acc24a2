/*
 * Turns a failed command's outcome into attributes on the operation's result and answers whether
 * that outcome still counts as success. A driver code, when there is one, is published in place of
 * the SCSI fields; the status text follows in both cases and decides the answer.
 */
#include "schema/command/command_sender.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/string.h"

namespace {

void Publish(Core::OperationReturn& result, const char* name, const Common::string& value)
{
    Core::AttributePublisher::PublishAttribute(result, Core::AttributePair(name, Core::AttributeValue(value)));
}

Common::string Unsigned(unsigned int value)
{
    char buffer[16] = {0};
    std::snprintf(buffer, sizeof(buffer), "%u", value);
    return Common::string(buffer);
}

// Reinterprets the bits as a signed number, so 0xFFFFFFFF is published as -1. The 16 bytes hold
// the longest text, -2147483648, with its terminator.
Common::string Signed(std::uint32_t code)
{
    char buffer[16] = {0};
    std::int32_t value = 0;
    std::memcpy(&value, &code, sizeof value);
    std::snprintf(buffer, sizeof(buffer), "%d", static_cast<int>(value));
    return Common::string(buffer);
}

} // namespace

bool PublishCommandOutcome(const SCSIStatus& outcome, Core::OperationReturn& result)
{
    const std::uint32_t lowLevel = outcome.getLowLevelStatus();
    if (lowLevel != 0) {
        Publish(result, "ATTR_NAME_LOW_LEVEL_STATUS", Signed(lowLevel));
    } else {
        Publish(result, "ATTR_NAME_SCSI_COMMAND_STATUS", Unsigned(outcome.getCommandStatus()));
        Publish(result, "ATTR_NAME_SCSI_STATUS", Unsigned(outcome.getScsiStatus()));
        Publish(result, "ATTR_NAME_SCSI_SENSE_KEY", Unsigned(outcome.getSenseKey()));
        Publish(result, "ATTR_NAME_SCSI_ASC", Unsigned(outcome.getAsc()));
        Publish(result, "ATTR_NAME_SCSI_ASCQ", Unsigned(outcome.getAscq()));
    }
    Common::string status = outcome.hasMappedStatus() ? Common::string(outcome.mappedStatus())
                                                       : Common::string("ATTR_VALUE_STATUS_FAILURE");
    // A command that failed with nothing to show for it (not delivered
    // although the driver said nothing, or delivered by no device at all)
    // maps to success in the tables; it still failed.
    const bool blank = lowLevel == 0 && (!outcome.isDelivered() ||
                                          (outcome.getCommandStatus() == 0 && outcome.getScsiStatus() == 0 &&
                                           outcome.getSenseKey() == 0 && outcome.getAsc() == 0 &&
                                           outcome.getAscq() == 0));
    // Must come before the status is published, because the return value is read from the same
    // text and SendCommandAndPublishStatus passes it on to its caller.
    if (blank) {
        status = "ATTR_VALUE_STATUS_COMMUNICATION_ERROR";
    }
    Publish(result, "ATTR_NAME_STATUS", status);
    // An outcome that is not blank can map to success; the sender then answers true although
    // execute did not.
    return status == "ATTR_VALUE_STATUS_SUCCESS";
}

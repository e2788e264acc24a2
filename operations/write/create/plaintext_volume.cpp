#include "operations/write/create/plaintext_volume.h"

namespace {

// The encryption service is not part of this library yet: a plaintext
// volume is refused, never created as if it were one.
const char* const kNotAvailable = "ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_NOT_SUPPORTED";

Core::OperationReturn Refusal()
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(kNotAvailable)));
    return result;
}

} // namespace

PlaintextVolume::PlaintextVolume(Schema::ArrayController& controller) : m_controller(controller), m_loggedIn(false) {}

PlaintextVolume::~PlaintextVolume() {}

void PlaintextVolume::AddCapability(Schema::ArrayController&, Core::Capability&) {}

void PlaintextVolume::Begin(const Core::DeviceOperation&, bool, Core::OperationReturn& result)
{
    result = Refusal();
}

void PlaintextVolume::MakePlaintext(std::uint16_t, Core::OperationReturn& result)
{
    result = Refusal();
}

void PlaintextVolume::End()
{
    m_loggedIn = false;
    (void)m_controller;
}

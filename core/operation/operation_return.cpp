/*
 * Builds an operation's outcome as attributes: a fresh result stores a status, success by default,
 * and Succeeded reads it back. Copying and assignment carry over the AttributeSource part alone; a
 * copy starts with a new publisher base.
 */
#include "core/operation/operation_return.h"

namespace Core {

OperationReturn::OperationReturn()
{
    AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue("ATTR_VALUE_STATUS_SUCCESS")));
}

OperationReturn::OperationReturn(const Common::string& status)
{
    AddAttribute(AttributePair("ATTR_NAME_STATUS", AttributeValue(status)));
}

OperationReturn::OperationReturn(const OperationReturn& other)
    : AttributePublisher(), AttributeSource(other), Common::Convertible()
{
}

OperationReturn& OperationReturn::operator=(const OperationReturn& other)
{
    AttributeSource::operator=(other);
    return *this;
}

OperationReturn::~OperationReturn() {}

bool OperationReturn::Succeeded() const
{
    return HasAttribute("ATTR_NAME_STATUS") && GetAttributeString("ATTR_NAME_STATUS") == "ATTR_VALUE_STATUS_SUCCESS";
}

} // namespace Core

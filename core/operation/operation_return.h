#pragma once

#include "common/any.h"
#include "common/convertible.h"
#include "common/string.h"
#include "core/device/attribute_source.h"

namespace Core {

// The outcome of an operation: a bag of attributes whose one mandatory
// member is ATTR_NAME_STATUS.
class OperationReturn : public AttributePublisher, public AttributeSource, public Common::Convertible {
public:
    OperationReturn();
    explicit OperationReturn(const Common::string& status);
    OperationReturn(const OperationReturn& other);
    OperationReturn& operator=(const OperationReturn& other);
    ~OperationReturn() override;

    bool Succeeded() const;
};

} // namespace Core

namespace Common {

// A held list of results compares by the success answer of each element.
template <>
struct AnyElementMatch<Core::OperationReturn> {
    static bool match(const Core::OperationReturn& a, const Core::OperationReturn& b)
    {
        return a.Succeeded() == b.Succeeded();
    }
};

} // namespace Common

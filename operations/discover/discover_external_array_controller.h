#pragma once

// The controllers of the external boxes a local SAS controller lists among
// its physical devices: one child each with its inquiry identity, port,
// world-wide id, active path and the addresses of its identification page.

#include <cstdint>

#include "common/shared_ptr.h"
#include "common/string.h"
#include "core/operation/device_operation.h"
#include "core/operation/filter.h"
#include "schema/controller/array_controller.h"

namespace Operations {

class DiscoverExternalArrayController : public Schema::VisitorArrayController, public Core::DeviceOperation {
public:
    using Core::DeviceOperation::Visit;
    DiscoverExternalArrayController();
    Common::string GetName() const override;
    std::int32_t GetKind() const override;

    Core::OperationReturn Visit(Schema::ArrayController& controller) override;

private:
    Common::shared_ptr<Core::Filter> pFilterImpl() const override;
};

// The port text of an identify answer's path n: empty unless n names one of
// the eight paths and the present-path map has its bit. identify holds at
// least the 2,048 bytes of the answer.
Common::string ActivePathPort(const unsigned char* identify);

// A local controller that reports the SAS features.
class FilterLocalSASController : public Core::Filter {
private:
    Core::FilterReturn pApplyImpl(Common::shared_ptr<Core::Device> device) override;
};

} // namespace Operations

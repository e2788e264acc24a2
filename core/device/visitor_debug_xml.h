#pragma once

#include "common/file_stream.h"
#include "common/shared_ptr.h"
#include "core/operation/capability.h"
#include "core/operation/device_operation.h"

namespace Core {

// Writes a device and everything below it as one XML-like text, for
// debugging: attributes, operations with their capability trees, refused
// operations, associations and children. Nothing is escaped.
class VisitorDebugXML : public VisitorDevice {
public:
    using VisitorDevice::Visit;
    explicit VisitorDebugXML(Common::shared_ptr<Common::OutputStream> stream);
    ~VisitorDebugXML() override;

    OperationReturn Visit(Device& device) override;
    void WriteCapabilityXml(Capability& node);

private:
    void Write(const Common::string& text);

    Common::shared_ptr<Common::OutputStream> m_stream;
};

} // namespace Core

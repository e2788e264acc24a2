/*
 * Dumps a device tree as nested tags to a stream. Visit opens an element named after the device's
 * type, writes what hangs on the device, calls itself for each child and then closes the element,
 * so nesting in the text mirrors the tree. Capability trees get the same treatment from
 * WriteCapabilityXml. Both send their text through Write.
 */
#include "core/device/visitor_debug_xml.h"

#include "core/device/device.h"
#include "core/device/device_association.h"

namespace Core {

VisitorDebugXML::VisitorDebugXML(Common::shared_ptr<Common::OutputStream> stream) : m_stream(stream) {}

VisitorDebugXML::~VisitorDebugXML() {}

void VisitorDebugXML::Write(const Common::string& text)
{
    // Without a stream the text is dropped, yet the walk still runs in full.
    if (m_stream) {
        *m_stream << text;
    }
}

OperationReturn VisitorDebugXML::Visit(Device& device)
{
    // Copied once so that the closing tag matches the opening one.
    const Common::string type = device.GetAttributeString("ATTR_NAME_TYPE");
    Write("<");
    Write(type);
    Write(">");
    for (AttributeSource::iterator it = device.AttributesBegin(); it != device.AttributesEnd(); ++it) {
        Write("<Attribute ");
        Write(it->first);
        Write("=\"");
        Write(it->second.AsString());
        Write("\" />");
    }
    Common::shared_ptr<Device> self = device.GetSelf();
    for (OperationList::iterator it = device.OperationsBegin(); it != device.OperationsEnd(); ++it) {
        Common::shared_ptr<Capability> capability = (*it)->GetCapability(self);
        Write("<Operation Name=\"");
        Write((*it)->GetName());
        Write("\">");
        // An operation with no capability, or with one that has no children, is written as an
        // empty Operation element.
        if (capability && capability->ChildrenBegin() != capability->ChildrenEnd()) {
            WriteCapabilityXml(*capability);
        }
        Write("</Operation>");
    }
    for (UnavailableOperationList::iterator it = device.UnavailableOperationsBegin();
         it != device.UnavailableOperationsEnd(); ++it) {
        Write("<UnavailableOperation ");
        // Unlike the device's own attributes, these all go inside one tag.
        for (AttributeSource::iterator a = (*it)->AttributesBegin(); a != (*it)->AttributesEnd(); ++a) {
            Write(" ");
            Write(a->first);
            Write("=\"");
            Write(a->second.AsString());
            Write("\"");
        }
        Write("/>");
    }
    for (AssociationList::iterator it = device.AssociationsBegin(); it != device.AssociationsEnd(); ++it) {
        Write("<Association name=\"");
        Write((*it)->GetName());
        Write("\">");
        for (DeviceList::iterator d = (*it)->DevicesBegin(); d != (*it)->DevicesEnd(); ++d) {
            // Associated devices are named by id and not visited, so associations that point back
            // up the tree cause no endless recursion.
            Write("<device ATTR_NAME_UNIQUE_ID=\"");
            Write((*d)->GetAttributeString("ATTR_NAME_UNIQUE_ID"));
            Write("\" />");
        }
        Write("</Association>");
    }
    for (DeviceList::iterator it = device.ChildrenBegin(); it != device.ChildrenEnd(); ++it) {
        // The results of children are dropped; the dump reports success whatever they return.
        Visit(**it);
    }
    Write("</");
    Write(type);
    Write(">");
    return OperationReturn("ATTR_VALUE_STATUS_SUCCESS");
}

void VisitorDebugXML::WriteCapabilityXml(Capability& node)
{
    const Common::string kind = node.GetKind();
    Write("<");
    Write(kind);
    // Attributes go inside the opening tag, so its closing bracket waits until after this loop.
    for (AttributeSource::iterator it = node.AttributesBegin(); it != node.AttributesEnd(); ++it) {
        Write(" ");
        Write(it->first);
        Write("=\"");
        Write(it->second.AsString());
        Write("\"");
    }
    Write(">");
    for (CapabilityList::iterator it = node.ChildrenBegin(); it != node.ChildrenEnd(); ++it) {
        WriteCapabilityXml(**it);
    }
    Write("</");
    Write(kind);
    Write(">");
}

} // namespace Core

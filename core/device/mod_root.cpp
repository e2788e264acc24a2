/*
 * Builds the root device of the tree and hands out one shared instance per process. CreateRoot
 * makes the root on its first call, takes the first pointer from GetSelf and then refreshes it.
 * Pointers from GetSelf share one count per root object, while Clone yields a separate object with
 * the same id. Operations enter through AcceptOperation, which passes the root to visitors that
 * also implement VisitorModRoot.
 */
#include "core/device/mod_root.h"

#include <cstdio>

#include "core/operation/device_operation.h"

Common::string UInt8ToString(const unsigned char& value)
{
    char buffer[20] = {0};
    std::snprintf(buffer, sizeof(buffer), "%u", static_cast<unsigned int>(value));
    return Common::string(buffer);
}

namespace Schema {

namespace {
std::uint32_t g_rootCounter = 0;

Common::string RootVersion()
{
    // The parts are joined with dots and none trailing, giving 7.1.18.0.
    const unsigned char parts[] = {7, 1, 18, 0};
    Common::string version;
    for (std::size_t i = 0; i < sizeof(parts); ++i) {
        if (i > 0) {
            version += ".";
        }
        version += UInt8ToString(parts[i]);
    }
    return version;
}
} // namespace

VisitorModRoot::~VisitorModRoot() {}

ModRoot::ModRoot() : m_self(this)
{
    char number[20] = {0};
    std::snprintf(number, sizeof(number), "%u", static_cast<unsigned int>(g_rootCounter));
    // Advanced after use: the first root made is MR:0, the next MR:1.
    ++g_rootCounter;
    m_uniqueId = Common::string("MR:") + number;
    AddAttribute(Core::AttributePair("ATTR_NAME_TYPE", Core::AttributeValue("ATTR_VALUE_TYPE_MOD_ROOT")));
    AddAttribute(Core::AttributePair("ATTR_NAME_UNIQUE_ID", Core::AttributeValue(m_uniqueId)));
    AddAttribute(Core::AttributePair("ATTR_NAME_MOTLMOD_VERSION", Core::AttributeValue(RootVersion())));
}

// The copy keeps the id, so it Equals its source and uses up no number, but m_self is bound anew
// to give the copy its own count.
ModRoot::ModRoot(const ModRoot& other)
    : Core::DeviceComposite(other), DeviceOperationRegistry<ModRoot>(), Common::LocalStaticAllocator<ModRoot, 1, 8>(),
      m_uniqueId(other.m_uniqueId), m_self(this)
{
}

ModRoot::~ModRoot() {}

bool ModRoot::Equals(Core::Device* other)
{
    ModRoot* root = dynamic_cast<ModRoot*>(other);
    return root != nullptr && root->m_uniqueId == m_uniqueId;
}

Common::shared_ptr<Core::Device> ModRoot::GetSelf()
{
    return m_self.Share<Core::Device>();
}

Common::string ModRoot::BuildUniqueId()
{
    return m_uniqueId;
}

Common::shared_ptr<Core::Device> ModRoot::Clone()
{
    ModRoot* copy = new ModRoot(*this);
    return copy->GetSelf();
}

Core::OperationReturn ModRoot::AcceptOperation(Core::VisitorDevice& visitor)
{
    // Returned unchanged when the visitor does not handle roots.
    Core::OperationReturn result("ATTR_VALUE_STATUS_PERFORM_NOT_REACHABLE");
    VisitorModRoot* rootVisitor = dynamic_cast<VisitorModRoot*>(&visitor);
    if (rootVisitor != nullptr) {
        result = rootVisitor->Visit(*this);
    }
    return result;
}

} // namespace Schema

namespace Core {

namespace {
Common::shared_ptr<Device>& TheRoot()
{
    static Common::shared_ptr<Device> root;
    return root;
}
} // namespace

Common::shared_ptr<Device> DeviceFactory::CreateRoot()
{
    Common::shared_ptr<Device>& root = TheRoot();
    if (!root) {
        Schema::ModRoot* made = new Schema::ModRoot();
        // Stored before Refresh, so a CreateRoot call made during the refresh finds it.
        root = made->GetSelf();
        root->Refresh();
    }
    return root;
}

DeviceFactory::~DeviceFactory() {}

} // namespace Core

/*
 * Offers the plaintext choice as capabilities and carries it out around a temporary encryption
 * login. Begin opens a login when one is needed, MakePlaintext then works under it for each
 * volume, and End closes it; the destructor calls End too, so an early return does not leave the
 * login open. A flag remembers whether the login was made here, and a session that was already
 * open is left alone.
 */
#include "operations/write/create/plaintext_volume.h"

namespace {

const char* const kPassword = "ATTR_NAME_ENCRYPTION_PASSWORD";
const char* const kMyRole = "ATTR_NAME_ENCRYPTION_MYROLE";
// The role service that allows a plaintext volume.
const std::uint32_t kPlaintextService = 0x40;

Core::OperationReturn Failure(const char* reason)
{
    Core::OperationReturn result("ATTR_VALUE_STATUS_FAILURE");
    Core::AttributePublisher::PublishAttribute(
        result, Core::AttributePair("ATTR_NAME_OPERATION_FAILURE_REASON", Core::AttributeValue(reason)));
    return result;
}

Common::shared_ptr<Core::Capability> ClosedClass(const char* name)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityClass(name, "ATTR_VALUE_INSTANCE_TYPE_STRING",
                                                                    "ATTR_VALUE_CARDINALITY_SINGLE",
                                                                    "ATTR_VALUE_ACTION_ABSOLUTE",
                                                                    "ATTR_VALUE_INSTANCE_RANGE_CLOSED"));
}

Common::shared_ptr<Core::Capability> Instance(const char* value, bool isDefault = false)
{
    return Common::shared_ptr<Core::Capability>(new CapabilityInstance(Core::AttributeValue(value), isDefault, false));
}

} // namespace

PlaintextVolume::PlaintextVolume(Schema::ArrayController& controller) : m_encryption(&controller), m_loggedIn(false) {}

PlaintextVolume::~PlaintextVolume()
{
    End();
}

void PlaintextVolume::AddCapability(Schema::ArrayController& controller, Core::Capability& root)
{
    Encryption encryption(&controller);
    // Both are needed: a cached password alone may belong to a login that has run out.
    const bool open = encryption.HasCachedPassword() && encryption.IsLoggedIn();
    // The role's services can be checked only under an open login. Without one the choice is
    // offered anyway, together with the password it will need.
    if (open && !encryption.IsServiceAllowed(kPlaintextService)) {
        return;
    }
    Common::shared_ptr<Core::Capability> plaintext = ClosedClass("ATTR_NAME_ENCRYPTION_CREATE_PLAINTEXT_VOLUME");
    Common::shared_ptr<Core::Capability> yes = Instance("ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_TRUE");
    if (!open) {
        Common::shared_ptr<Core::Capability> password(new CapabilityClass(
            kPassword, "ATTR_VALUE_INSTANCE_TYPE_STRING", "ATTR_VALUE_CARDINALITY_SINGLE", "ATTR_VALUE_ACTION_ABSOLUTE",
            "ATTR_VALUE_INSTANCE_RANGE_OPEN"));
        password->AddChild(Instance(""));
        Core::AttributePublisher::PublishAttribute(
            *password, Core::AttributePair("ATTR_NAME_MINIMUM_VALUE", Core::AttributeValue("8")));
        Core::AttributePublisher::PublishAttribute(
            *password, Core::AttributePair("ATTR_NAME_MAXIMUM_VALUE", Core::AttributeValue("16")));
        // The password and role hang under the TRUE value, so they belong to that choice only;
        // FALSE, the default, asks for nothing.
        yes->AddChild(password);
        // The role is asked for only where a user password is set. Begin takes a missing role as
        // crypto officer, which matches the default here.
        if (controller.HasAttributeValue("ATTR_NAME_ENCRYPTION_USER_PASSWORD_SET",
                                         "ATTR_VALUE_ENCRYPTION_USER_PASSWORD_SET_TRUE")) {
            Common::shared_ptr<Core::Capability> role = ClosedClass(kMyRole);
            role->AddChild(Instance("ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO", true));
            role->AddChild(Instance("ATTR_VALUE_ENCRYPTION_MYROLE_USER"));
            yes->AddChild(role);
        }
    }
    plaintext->AddChild(yes);
    plaintext->AddChild(Instance("ATTR_VALUE_ENCRYPTION_CREATE_PLAINTEXT_VOLUME_FALSE", true));
    root.AddChild(plaintext);
}

void PlaintextVolume::Begin(const Core::DeviceOperation& operation, bool encrypting, Core::OperationReturn& result)
{
    const bool open = m_encryption.HasCachedPassword() && m_encryption.IsLoggedIn();
    // An open login is reused and the given password ignored. Otherwise a missing role or CRYPTO
    // logs in as crypto officer, and any other role value as user.
    if (encrypting && !open && operation.HasArgument(kPassword)) {
        const bool crypto = !operation.HasArgument(kMyRole) ||
                            operation.HasArgumentValue(kMyRole, "ATTR_VALUE_ENCRYPTION_MYROLE_CRYPTO");
        Common::string password = operation.GetArgumentString(kPassword);
        m_loggedIn = m_encryption.Login(crypto ? EncryptionRole::kCryptoOfficer : EncryptionRole::kUser, password,
                                        &result);
    }
    // A password cached from before whose login has run out.
    if (m_encryption.HasCachedPassword() && !m_encryption.IsLoggedIn()) {
        result = Failure("ATTR_VALUE_OPERATION_FAILURE_REASON_ENCRYPTION_TIMEOUT");
    }
}

void PlaintextVolume::MakePlaintext(std::uint16_t logicalDrive, Core::OperationReturn& result)
{
    m_encryption.MakePlaintextVolume(logicalDrive, result);
}

void PlaintextVolume::End()
{
    // Clearing the flag makes a second call do nothing, as when the destructor follows an explicit
    // End.
    if (m_loggedIn) {
        m_encryption.Logout();
        m_loggedIn = false;
    }
}

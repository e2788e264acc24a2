// What the front end's set-up leaves in the registration tables: every row
// of every group it runs, counted in a process of its own (the tables are
// process-wide and never emptied).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "core/operation/registration.h"
#include "frontend/setup/library_setup.h"

namespace {

// Collects what differs and ends the process with it.
class Checks {
public:
    void count(std::uint32_t actual, std::uint32_t expected, const char* what)
    {
        if (actual != expected)
            m_out << what << ": " << actual << ", not " << expected << "\n";
    }
    // A pair the tables hold already is not added again.
    void registered(const char* type, const char* operation)
    {
        if (AddTypeOperationPair(type, operation))
            m_out << type << " " << operation << " was not registered\n";
    }
    [[noreturn]] void finish()
    {
        std::cerr << m_out.str();
        std::exit(m_out.str().empty() ? 0 : 1);
    }

private:
    std::ostringstream m_out;
};

void CountTables(Checks& check)
{
    check.count(RegisteredTypeCount(), 22, "type names");
    check.count(RegisteredCreatorCount(), 179, "creators");
    check.count(RegisteredPairCount(), 242, "pairs");
    // The rows the full set-up once lacked (after the counts: a missing row
    // would be added here).
    check.registered("ATTR_VALUE_TYPE_EXPANDER", "OPERATION_DISCOVER_PHYS");
    check.registered("ATTR_VALUE_TYPE_SEP", "OPERATION_DISCOVER_PHYS");
    for (const char* type : {"ATTR_VALUE_TYPE_LOGICAL_DRIVE", "ATTR_VALUE_TYPE_PHYSICAL_DRIVE", "ATTR_VALUE_TYPE_SEP"}) {
        check.registered(type, "OPERATION_READ_SCSI_COMMAND");
        check.registered(type, "OPERATION_WRITE_SCSI_COMMAND");
    }
    check.registered("ATTR_VALUE_TYPE_STORAGE_SYSTEM", "OPERATION_WRITE_CREATE_CACHING_ARRAY");
}

// An input run: the minimal set before the controllers are matched (with the
// command cache's group), the full set after.
[[noreturn]] void InputRunSetUp()
{
    Checks check;
    registerMinimalOperationSet();
    registerFullOperationSet();
    CountTables(check);
    check.finish();
}

TEST(RegistrationCounts, TheFullSetUpRegistersEveryRowOfItsGroups)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(InputRunSetUp(), ::testing::ExitedWithCode(0), "");
}

} // namespace

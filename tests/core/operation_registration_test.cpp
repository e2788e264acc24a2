// The registration groups take any number of attached row sets and count
// the attaches they refuse. Groups are process-wide and run once, so each
// check runs in a process of its own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/operation/operation_registration.h"

namespace OperationRegistrationTestFile {

namespace {

std::vector<int>& Ran()
{
    static std::vector<int> ran;
    return ran;
}

template <int N>
void Rows()
{
    Ran().push_back(N);
}

template <int... N>
bool AttachAll(RegistrationGroup group, std::integer_sequence<int, N...>)
{
    bool all = true;
    for (RegistrationRows rows : {&Rows<N>...}) {
        all = AttachRegistrationRows(group, rows) && all;
    }
    return all;
}

[[noreturn]] void ManyRowSetsAllRun()
{
    // Forty before the group runs, one after: every one is entered once, in
    // attaching order; one attached twice is kept once.
    const bool attached = AttachAll(REGISTRATION_GROUP_FIRMWARE, std::make_integer_sequence<int, 40>());
    const bool again = AttachRegistrationRows(REGISTRATION_GROUP_FIRMWARE, &Rows<3>);
    RegisterFirmwareOperations();
    const bool late = AttachRegistrationRows(REGISTRATION_GROUP_FIRMWARE, &Rows<40>);
    RegisterFirmwareOperations();
    std::vector<int> expected;
    for (int n = 0; n <= 40; ++n) {
        expected.push_back(n);
    }
    std::exit(attached && again && late && Ran() == expected && RefusedRegistrationRows() == 0 ? 0 : 1);
}

[[noreturn]] void RefusedAttachesAreCounted()
{
    const bool null = AttachRegistrationRows(REGISTRATION_GROUP_DISCOVERY, nullptr);
    // 7 names no group yet lies within the enumeration's values (0-7 for its
    // five names); a value beyond them could not even be passed.
    const bool unknown = AttachRegistrationRows(static_cast<RegistrationGroup>(7), &Rows<1>);
    std::exit(!null && !unknown && RefusedRegistrationRows() == 2 && Ran().empty() ? 0 : 1);
}

} // namespace

TEST(OperationRegistration, AGroupTakesAnyNumberOfRowSets)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ManyRowSetsAllRun(), ::testing::ExitedWithCode(0), "");
}

TEST(OperationRegistration, ARefusedAttachIsCounted)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RefusedAttachesAreCounted(), ::testing::ExitedWithCode(0), "");
}

}  // namespace OperationRegistrationTestFile

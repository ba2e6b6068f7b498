// The tests' family list (family_jobs.h) against the simulator's family
// table: a family added to the simulator without a page here, or a page
// whose CPU information file differs from the one the simulator names for
// its first write, would leave that family out of the fault matrix and the
// soak run without anyone noticing.
#include <gtest/gtest.h>

#include <string>

#include "family_jobs.h"

namespace {

using k2test::FamilyPage;
using k2test::FamilyPages;

TEST(FamilyList, EveryFamilyOfTheSimulatorHasOnePageInTheSameOrder) {
    const auto families = k2sim::Families();
    ASSERT_EQ(FamilyPages().size(), families.size());
    for (size_t i = 0; i < families.size(); ++i) {
        SCOPED_TRACE(families[i].name);
        EXPECT_EQ(FamilyPages()[i].family, families[i].family);
    }
}

TEST(FamilyList, EachPageUsesTheFilesAndUnitTheSimulatorNamesForItsFamily) {
    for (const FamilyPage& page : FamilyPages()) {
        const k2sim::FamilyEntry* entry = k2sim::FindFamily(page.family);
        ASSERT_NE(entry, nullptr);
        SCOPED_TRACE(entry->name);
        const std::string firstWrite = entry->firstWrite;
        EXPECT_NE(firstWrite.find(std::string("-k ") + page.ksi + " "), std::string::npos) << firstWrite;
        if (entry->fixedUnit != 0) {
            EXPECT_EQ(page.unit, entry->fixedUnit);
        }
    }
}

}  // namespace

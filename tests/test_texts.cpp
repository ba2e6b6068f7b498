// The English meanings shown beside texts that exist only in Japanese: the
// job's and the link's own, and each family's through its row.
#include <gtest/gtest.h>

#include <string>

#include "job/job_texts.h"
#include "protocols/classic/classic_texts.h"
#include "protocols/command/command_texts.h"
#include "protocols/family.h"
#include "protocols/flow_texts.h"
#include "protocols/rxv2/rxv2_texts.h"
#include "protocols/standard/standard_texts.h"

namespace {

// The texts come from several headers but go through one lookup, so a text that is added or
// reworded without its meaning being kept in step fails here.
TEST(JapaneseOnlyTexts, EachHasItsEnglishMeaningWhereverItLives) {
    const struct {
        const char* text;
        const char* meaning;
    } cases[] = {
        {k2::kTitleErrorJa, "Error"},
        {k2::kMsgPortCannotOpen, "The serial port cannot be opened."},
        {k2::kMsgPortIndex, "Internal error: COM port conversion"},
        {k2::kMsgFastIndexClassic, "Internal error: fast bit rate"},
        {k2::kMsgFastIndexCommand, "Internal error: fast bit rate 3"},
        {k2::kMsgFastIndexStandard, "Internal error: fast bit rate 2"},
        {k2::kMsgIdProtected, "The target is protected by an ID code."},
        {k2::kMsgRxv2UndefinedError, "Undefined error."},
    };
    for (const auto& c : cases) EXPECT_EQ(k2::EnglishMeaningOf(c.text), c.meaning) << c.text;
    // An unknown text gives an empty string, which is how a caller can tell that there is no
    // meaning to show.
    EXPECT_EQ(k2::EnglishMeaningOf("not a text of this program"), "");
}

// A table row added without its family's texts would hold a null pointer; the failure message
// names the CPU type of that row.
TEST(JapaneseOnlyTexts, EveryCpuTypesRowCarriesItsFamilysTexts) {
    for (const k2::CpuTypeRow& row : k2::CpuTypeTable()) EXPECT_NE(row.texts, nullptr) << "CPU type " << row.cpuType;
}

}  // namespace

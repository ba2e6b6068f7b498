// A page's stored values: through the settings store and through a MyPage file.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "files/key_value_file.h"
#include "job/page_settings.h"
#include "settings/settings_store.h"

namespace {

// Page n with every value away from its default, and different on each page.
k2::PageSettings EveryValueSet(int n) {
    k2::PageSettings page;
    page.cpuInfoFile = "BOARD" + std::to_string(n) + ".KSI";
    page.portIndex = 10 + n;
    page.portName = "/dev/ttyACM" + std::to_string(n);
    page.baudIndex = n;
    page.run = true;
    page.verify = true;
    page.wait = 20 + n;
    page.fast = true;
    page.extClock = true;
    page.fastRateIndex = n - 1;
    page.brrText = std::to_string(30 + n);
    page.brrCalcInitialClock = 24576000 + n;
    page.resetSequence = "-rts,dtr," + std::to_string(n) + "0,-dtr";
    page.exitSequence = "rts," + std::to_string(n);
    return page;
}

k2::PageSettings ReadMyPageText(const std::string& text, k2::PageSettings page = {}) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        k2::KeyValueLine kv;
        if (k2::ParseKeyValueLine(line, &kv)) k2::ReadPageFileLine(kv, page);
    }
    return page;
}

TEST(PageSettings, EveryPageComesBackFromTheStoreAsWritten) {
    k2::MemorySettingsStore store;
    // An empty store reads as the defaults the window starts with.
    const k2::PageSettings empty = k2::ReadPageSettings(store, 1);
    EXPECT_EQ(empty, k2::PageSettings{});
    EXPECT_EQ(empty.wait, 1);
    EXPECT_EQ(empty.baudIndex, 0);

    std::array<k2::PageSettings, k2::kPageCount> pages;
    for (int n = 1; n <= k2::kPageCount; ++n) pages[static_cast<size_t>(n - 1)] = EveryValueSet(n);
    k2::WriteAllPageSettings(store, pages);
    EXPECT_EQ(k2::ReadAllPageSettings(store), pages);

    // One page written alone leaves the others as they were.
    k2::PageSettings changed = EveryValueSet(2);
    changed.run = false;
    changed.baudIndex = -1;
    changed.portName.clear();
    k2::WritePageSettings(store, 2, changed);
    EXPECT_EQ(k2::ReadPageSettings(store, 2), changed);
    const std::map<std::string, std::string> section2 = {
        {"KSIfile", "BOARD2.KSI"},
        {"Port", "12"},
        {"PortName", ""},
        {"Boudrate", "-1"},
        {"OptRun", "0"},
        {"OptVer", "1"},
        {"OptWait", "22"},
        {"FastEnable", "1"},
        {"ExtClock", "1"},
        {"FastBoudrate", "1"},
        {"FastBrr", "32"},
        {"BrrCalcIniClk", "24576002"},
        {"ResetSeq", "-rts,dtr,20,-dtr"},
        {"ExitSeq", "rts,2"},
    };
    EXPECT_EQ(store.values.at("Config2"), section2);
    EXPECT_EQ(k2::ReadPageSettings(store, 1), pages[0]);
    EXPECT_EQ(k2::ReadPageSettings(store, 3), pages[2]);
}

TEST(PageSettings, MyPageFileHoldsThePageButItsPortNameAndCalculatorClock) {
    const k2::PageSettings page = EveryValueSet(4);
    const std::string text = k2::MyPageFileText(page);
    EXPECT_EQ(text,
              "KSIfile      BOARD4.KSI\r\n"
              "Boudrate     4\r\n"
              "ExtClock     ON\r\n"
              "FastTranser  ON\r\n"
              "FastBoudrate 3\r\n"
              "FastBrr      34\r\n"
              "OptRun       ON\r\n"
              "OptVer       ON\r\n"
              "OptWait      24\r\n"
              "Port         14\r\n");
    k2::PageSettings expected = page;
    expected.portName.clear();
    expected.brrCalcInitialClock = 0;
    expected.resetSequence.clear();
    expected.exitSequence.clear();
    EXPECT_EQ(ReadMyPageText(text), expected);

    // The off words and a page without a selected baud rate: "-1" is not a
    // number to the reader, so that line leaves the value alone.
    k2::PageSettings off;
    off.cpuInfoFile = "H8X.KSI";
    off.baudIndex = -1;
    const std::string offText = k2::MyPageFileText(off);
    EXPECT_NE(offText.find("Boudrate     -1\r\nExtClock     OFF\r\n"), std::string::npos);
    k2::PageSettings before;
    before.baudIndex = 2;
    before.run = true;
    k2::PageSettings offExpected = off;
    offExpected.baudIndex = 2;
    EXPECT_EQ(ReadMyPageText(offText, before), offExpected);
}

TEST(PageSettings, HandWrittenMyPageLines) {
    struct Case {
        const char* line;
        bool taken;
        k2::PageValue value;
        std::string text;  // the value read, as the store would hold it
    };
    const Case cases[] = {
        {"OptRun ON", true, k2::PageValue::Run, "1"},
        {"OptRun ONE ; still on", true, k2::PageValue::Run, "1"},
        {"OptRun On", true, k2::PageValue::Run, "0"},
        {"FastTranser NO", true, k2::PageValue::Fast, "0"},
        {"FastBrr 31", true, k2::PageValue::Brr, "31"},
        {"OptWait 300", true, k2::PageValue::Wait, "300"},
        {"Port 0", true, k2::PageValue::Port, "0"},
        {"KSIfile H8X設定.KSI", true, k2::PageValue::CpuInfoFile, "H8X設定.KSI"},
        {"FastEnable ON", false, {}, ""},  // the store's name, not the file's
        {"optrun ON", false, {}, ""},
        {"OptRun 1", false, {}, ""},     // a number where a word belongs
        {"FastBrr x31", false, {}, ""},  // a word where a number belongs
        {"KSIfile 12", false, {}, ""},
        {"BrrCalcIniClk 5", false, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        k2::KeyValueLine kv;
        ASSERT_TRUE(k2::ParseKeyValueLine(c.line, &kv));
        k2::PageSettings page;
        const k2::PageFileKey* key = k2::ReadPageFileLine(kv, page);
        ASSERT_EQ(key != nullptr, c.taken);
        if (!key) {
            EXPECT_EQ(page, k2::PageSettings{});
            continue;
        }
        EXPECT_EQ(key->value, c.value);
        k2::MemorySettingsStore store;
        k2::WritePageValue(store, 1, key->value, page);
        ASSERT_EQ(store.values["Config1"].size(), 1u);
        EXPECT_EQ(store.values["Config1"].begin()->second, c.text);
    }
}

}  // namespace

namespace {

// The lines after a MyPage file's ten: a typed port and the modem-line
// sequences, each only when set; a file without them (older files) leaves
// the sequences empty.
TEST(PageSettings, MyPageExtraLinesCarryPortPathAndSequences) {
    k2::PageSettings page = EveryValueSet(1);
    const std::string extra = k2::MyPageExtraLines(page);
    EXPECT_EQ(extra,
              "PortPath     /dev/ttyACM1\r\n"
              "ResetSeq     -rts,dtr,10,-dtr\r\n"
              "ExitSeq      rts,1\r\n");
    const std::string text = k2::MyPageFileText(page) + extra;
    k2::PageSettings back;
    k2::TakeMyPageSequences(text, back);
    EXPECT_EQ(back.resetSequence, page.resetSequence);
    EXPECT_EQ(back.exitSequence, page.exitSequence);
    EXPECT_EQ(k2::FindMyPagePortPath(text), page.portName);
    // The key-value reader takes none of them as a page value.
    EXPECT_EQ(ReadMyPageText(text).resetSequence, "");

    k2::PageSettings older;
    k2::TakeMyPageSequences(k2::MyPageFileText(page), older);
    EXPECT_EQ(older.resetSequence, "");
    EXPECT_EQ(older.exitSequence, "");
    page.portName.clear();
    page.resetSequence.clear();
    page.exitSequence.clear();
    EXPECT_EQ(k2::MyPageExtraLines(page), "");
}

}  // namespace

namespace {

// The automatic fast rate is a value of its own: a section gets it only once
// it is on, and FastBoudrate keeps the list's entry (what an older reader
// takes). A MyPage file carries it as a line an older reader skips.
TEST(PageSettings, FastAutoIsKeptBesideTheListsEntry) {
    k2::MemorySettingsStore store;
    k2::PageSettings page = EveryValueSet(3);
    k2::WritePageSettings(store, 3, page);
    EXPECT_EQ(store.values.at("Config3").count("FastAuto"), 0u);
    page.fastAuto = true;
    k2::WritePageSettings(store, 3, page);
    EXPECT_EQ(store.values.at("Config3").at("FastAuto"), "1");
    EXPECT_EQ(store.values.at("Config3").at("FastBoudrate"), "2");
    EXPECT_EQ(k2::ReadPageSettings(store, 3), page);
    page.fastAuto = false;
    std::array<k2::PageSettings, k2::kPageCount> pages{};
    pages[2] = page;
    k2::WriteAllPageSettings(store, pages);
    EXPECT_EQ(store.values.at("Config3").at("FastAuto"), "0");
    EXPECT_EQ(store.values.at("Config1").count("FastAuto"), 0u);

    page.fastAuto = true;
    const std::string text = k2::MyPageFileText(page) + k2::MyPageExtraLines(page);
    EXPECT_NE(k2::MyPageExtraLines(page).find("FastAuto     ON\r\n"), std::string::npos);
    EXPECT_TRUE(k2::MyPageFastAuto(text));
    EXPECT_FALSE(k2::MyPageFastAuto(k2::MyPageFileText(page)));
    const k2::PageSettings older = ReadMyPageText(text);
    EXPECT_EQ(older.fastRateIndex, 2);
    EXPECT_FALSE(older.fastAuto);
}

}  // namespace

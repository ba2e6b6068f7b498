// The settings file as the core reads it, within bounds, and the link values
// a job takes from it, held to the ranges the front ends can store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "job/write_job.h"
#include "settings/settings_store.h"
#include "recording_operator.h"

namespace {

namespace fs = std::filesystem;
using Ini = k2::IniSettingsStore;

// TimeOut1=7 doubles as proof that the file was taken in: a case whose file is refused whole must
// read std::nullopt here, not 7.
const std::string kHeader = "[Setting]\nTimeOut1=7\n";

TEST(IniSettingsStore, ReadsOnlyWhatFitsItsBounds) {
    const std::string longValue(Ini::kMaxLineLength, 'x');  // a line "Long=" + this is too long
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::optional<std::string> timeOut1;  // what TimeOut1 reads
        std::optional<std::string> other;     // what [Other] Value reads
        size_t longRead = 0;                  // the length [Setting] Long reads as, 0: missing
    };
    // The text is captured by value, since the returned function runs later in the loop, after the
    // temporary string passed in is gone.
    auto file = [](const std::string& text) { return [text](const std::string& p) { k2test::WriteText(p, text); }; };
    const std::string other = "[Other]\nValue=v\n";
    // In the two size cases the filler is a comment line: taking off 2 leaves room for ";" and the
    // line end, so the file is exactly kMaxFileSize; taking off 1 makes it one byte more, and then
    // nothing of it is read.
    const std::vector<Case> cases = {
        {"small file", file(kHeader + other), "7", "v"},
        {"file of the largest size",
         file(kHeader + other + ";" + std::string(Ini::kMaxFileSize - kHeader.size() - other.size() - 2, 'c') + "\n"),
         "7", "v"},
        {"file one byte longer",
         file(kHeader + other + ";" + std::string(Ini::kMaxFileSize - kHeader.size() - other.size() - 1, 'c') + "\n"),
         std::nullopt, std::nullopt},
        {"huge value", file(kHeader + "Huge=" + std::string(8 * Ini::kMaxFileSize, 'x') + "\n" + other), std::nullopt,
         std::nullopt},
        {"value longer than a line may be", file(kHeader + "Long=" + longValue + "\nTimeOut2=1\n" + other), "7", "v"},
        {"the longest line", file(kHeader + "Long=" + longValue.substr(5) + "\n" + other), "7", "v",
         Ini::kMaxLineLength - 5},
        {"section header longer than a line may be",
         file("[" + longValue + "]\nValue=w\n" + kHeader + "[" + longValue + "]\nTimeOut1=9\n" + other), "7", "v"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, std::nullopt, std::nullopt},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2test::TempDir dir;
        const std::string path = dir.file("kestro2.conf");
        c.make(path);
        Ini store(path);
        EXPECT_EQ(store.ReadValue("Setting", "TimeOut1"), c.timeOut1);
        EXPECT_EQ(store.ReadValue("Other", "Value"), c.other);
        // A missing key reads as an empty string, so length 0 stands for a line that was dropped.
        EXPECT_EQ(store.ReadString("Setting", "Long").size(), c.longRead);
        // Where an overlong header opens the file, the Value=w below it must vanish with its
        // section and not turn up under General. Likewise, TimeOut1=9 below the second overlong
        // header must not replace the 7.
        EXPECT_EQ(store.ReadValue("General", "Value"), std::nullopt);
    }
}

TEST(IniSettingsStore, AFileNotReadIsNeverWrittenOver) {
    k2test::TempDir dir;
    const std::string path = dir.file("kestro2.conf");
    // At twice the largest size the store takes in nothing, so saving from memory would replace
    // the user's file with a single key.
    k2test::WriteText(path, kHeader + "Huge=" + std::string(2 * Ini::kMaxFileSize, 'x') + "\n");
    const uintmax_t size = fs::file_size(path);
    Ini store(path);
    store.WriteInteger("Setting", "TimeOut2", 9);
    EXPECT_EQ(store.ReadInteger("Setting", "TimeOut2", 0), 9);  // kept in memory
    EXPECT_EQ(fs::file_size(path), size);
    // The temporary file must not appear either: a write has to be given up before it starts, not
    // just before the rename.
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// What a job takes into ctx.link: the time-outs, TransSize and TimeOutBi held
// to what the command line and the settings dialog can store; PortNo as
// stored, refused by name.
TEST(LinkSettings, StoredValuesAreHeldToTheirRanges) {
    struct Case {
        const char* name;
        std::string stored;
        int used;
        // A pointer to member lets one loop check a different field of ctx.link in each case.
        int k2::LinkSettings::*field;
    };
    const std::vector<Case> cases = {
        {"TimeOut1", "2000000000", 3600, &k2::LinkSettings::TimeOut1},
        {"TimeOut1", "3600", 3600, &k2::LinkSettings::TimeOut1},
        {"TimeOut1", "0", 0, &k2::LinkSettings::TimeOut1},
        {"TimeOut1", "-5", 0, &k2::LinkSettings::TimeOut1},
        {"TimeOut1", "99999999999", 3, &k2::LinkSettings::TimeOut1},  // no 32-bit number: the default
        {"TimeOut2", "3601", 3600, &k2::LinkSettings::TimeOut2},
        {"TimeOut2", "-2147483648", 0, &k2::LinkSettings::TimeOut2},
        {"TransSize", "99", 11, &k2::LinkSettings::TransSize},
        {"TransSize", "11", 11, &k2::LinkSettings::TransSize},
        {"TransSize", "-1", 0, &k2::LinkSettings::TransSize},
        {"TimeOutBi", "7", 2, &k2::LinkSettings::TimeOutBi},
        {"TimeOutBi", "1", 1, &k2::LinkSettings::TimeOutBi},
        {"PortNo", "2000000000", 2000000000, &k2::LinkSettings::PortNo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "=" << c.stored);
        k2test::TempDir dir;
        // An overlong line follows the tested key, so each case also shows that a dropped line
        // leaves its neighbours readable.
        k2test::WriteText(dir.file("kestro2.conf"), "[Setting]\nPortSet=1\n" + std::string(c.name) + "=" + c.stored +
                                                        "\nHuge=" + std::string(Ini::kMaxLineLength + 1, 'x') + "\n");
        Ini store(dir.file("kestro2.conf"));
        k2test::RecordingOperator op;
        k2::Context ctx{op, store};
        k2::ReadLinkSettings(ctx);
        // Values that fit an int go to the nearest end of the range, so 3601 becomes 3600 and -5
        // becomes 0. One that does not fit an int is no number at all and gives the default 3, not
        // 3600.
        EXPECT_EQ(ctx.link.*c.field, c.used);
    }
    // A PortNo outside the list names no port: the job refuses it.
    k2::MemorySettingsStore store;
    store.WriteInteger("Setting", "PortNo", 2000000000);
    // PortSet marks the port as chosen, so the empty name below comes from the number and not from
    // a port that was never set.
    store.WriteBool("Setting", "PortSet", true);
    k2test::RecordingOperator op;
    k2::Context ctx{op, store};
    k2::ReadLinkSettings(ctx);
    EXPECT_EQ(k2::PortNameOf(ctx, k2::PageControls{}), "");
}

}  // namespace

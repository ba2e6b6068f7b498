// CPU information files: the reader's statuses and the boxes they show, the
// parser, the wave-dash display helper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "files/cpu_info.h"
#include "files/rom_image.h"
#include "link/context.h"
#include "link/file_prompts.h"
#include "settings/settings_store.h"
#include "recording_operator.h"

namespace {

namespace fs = std::filesystem;

using k2::CpuInfoStatus;

// The expected texts stay Japanese in both language modes: the tests that switch EnglishMode on
// compare against these same strings.
const char kOpenFailed[] = "CPU情報ファイルがオープンできません";
const char kNotCpuInfo[] = "このファイルはCPU情報ファイルではありません";
const char kUnsupported[] = "このバージョンのKESTROでは対応していません";

// Each test gets its own temporary folder and an operator that records boxes instead of showing
// them. A test writes a file, loads it, then checks the status, the record and the recorded boxes.
class CpuInfoTest : public ::testing::Test {
protected:
    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    // Built from op and store, so it has to be declared after both: members are constructed in
    // declaration order and destroyed in reverse.
    k2::Context ctx{op, store, nullptr};
    fs::path dir;

    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string. dir is
        // set from that string only once the folder exists.
        std::string tmpl = (fs::temp_directory_path() / "k2-ksi-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Returns the path of a finished file: the temporary stream closes at the end of its
    // statement. The default name is reused, so a second call in the same test replaces the first
    // file. Tests that need several files at once pass their own names.
    std::string Write(const std::string& bytes, const std::string& name = "CPU.KSI") {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    // As the pages and the command line load a file: read it, then show the
    // box for what was found.
    CpuInfoStatus Load(const std::string& path, k2::cpu_info_t& record) {
        // Reading only yields a status; the box is a separate step. The tests here expect one box
        // for CannotOpen, NotCpuInfoFile and UnsupportedType, and none for Ok or Malformed.
        CpuInfoStatus status = k2::ReadCpuInfoFile(path, record);
        k2::ShowCpuInfoBox(ctx, status);
        return status;
    }

    // The one box shown since the last Clear, or none when box is null.
    void ExpectBox(const char* box) {
        if (!box) {
            EXPECT_TRUE(op.boxes.empty());
            return;
        }
        // The fatal check keeps boxes[0] from being read on an empty list. It leaves only this
        // helper, so the calling test goes on to its next case.
        ASSERT_EQ(op.boxes.size(), 1u);
        EXPECT_EQ(op.boxes[0].text, box);
    }

    // The record a failed read must leave alone.
    static k2::cpu_info_t Sentinel() {
        // The name "keep" and the ROM end 0x1234 appear in none of the test files, so a reader
        // that stores fields before it has accepted the whole file is caught.
        k2::cpu_info_t r;
        r.cpuType = 2;
        r.cpuName = "keep";
        r.baudCount = 1;
        r.baudRates[0] = 4800;
        r.romLast = 0x1234;
        return r;
    }
};

// A typical file of the classic and command families, written with CR LF.
const std::string kH8File =
    "KS2\r\n2\r\n\"H8/3664F\"\r\n\"WRT3664.KSP\"\r\n3\r\n"
    "9600 \"9600bps\"\r\n19200 \"19200bps\"\r\n38400 \"38400 bps\x81\x60\"\r\n"
    "0\r\n128\r\n7FFF\r\n";

// Follows the field order of the format: magic, type, name, program, entry count, that many rate
// and label pairs, erase selection, block size, then the last ROM address in hexadecimal.
TEST_F(CpuInfoTest, ReadsEveryField) {
    k2::cpu_info_t r;
    ASSERT_EQ(Load(Write(kH8File), r), CpuInfoStatus::Ok);
    EXPECT_EQ(r.cpuType, 2);
    EXPECT_EQ(r.cpuName, "H8/3664F");
    EXPECT_EQ(r.programFile, "WRT3664.KSP");
    // Fatal, because the rates and labels below are indexed on the strength of this count.
    ASSERT_EQ(r.baudCount, 3);
    EXPECT_EQ(r.baudRates[0], 9600);
    EXPECT_EQ(r.baudRates[1], 19200);
    EXPECT_EQ(r.baudRates[2], 38400);
    EXPECT_EQ(r.baudLabels[0], "9600bps");
    // The label keeps its raw code page 932 bytes; turning the wave dash into a hyphen is left to
    // WaveDashToHyphen.
    EXPECT_EQ(r.baudLabels[2], "38400 bps\x81\x60");
    EXPECT_EQ(r.eraseSelection, 0);
    EXPECT_EQ(r.blockSize, 128);
    EXPECT_EQ(r.romLast, 0x7FFFu);
    // The file ends after 7FFF, and a start address that is left out reads as 0.
    EXPECT_EQ(r.romBase, 0u);
    EXPECT_TRUE(op.boxes.empty());
}

// Pins down how loosely fields may be separated. A field ends at the first character that cannot
// belong to it, so blanks are needed only where two fields would otherwise run together.
TEST_F(CpuInfoTest, LexicalVariantsThatLoad) {
    struct Case {
        const char* what;
        std::string text;
        int32_t cpuType;
        int32_t baudCount;
        int32_t blockSize;
        uint32_t romLast;
        uint32_t romBase;
        std::string firstLabel;
    };
    // In "KS24" the magic takes three characters and the 4 is the type. In "32C0000" the decimal
    // block size stops at C, leaving C0000 as the ROM end. In "FFFFG12" the ROM end stops at G,
    // which starts no hexadecimal number, so the base stays 0. A CR LF inside a quoted label comes
    // back as a single LF.
    const std::vector<Case> cases = {
        {"no start address", "KS2 1 \"RX\" \"6x04\" 1 9600 \"A\" 0 32 1FFFF", 1, 1, 32, 0x1FFFF, 0, "A"},
        {"with start address", "KS2 5 \"RX\" \"6x04\" 1 9600 \"A\" 0 128 3FFFF FFF80000\n", 5, 1, 128, 0x3FFFF,
         0xFFF80000, "A"},
        {"lower-case hexadecimal", "KS2 1 \"RX\" \"6x04\" 1 9600 \"A\" 0 32 1ffff fff80000", 1, 1, 32, 0x1FFFF,
         0xFFF80000, "A"},
        {"no entries", "KS2\n0\n\"H8\"\n\"W.KSP\"\n0\n1\n32\nFFFF\n", 0, 0, 32, 0xFFFF, 0, ""},
        {"magic followed by the type", "KS24\"H8\"\"W.KSP\"1 9600\"A\"0 32 FFFF", 4, 1, 32, 0xFFFF, 0, "A"},
        {"type 10", "KS2 10 \"H8\" \"W.KSP\" 1 9600 \"A\" 0 32 FFFF", 10, 1, 32, 0xFFFF, 0, "A"},
        {"tabs and blank lines", "KS2\t\r\n\r\n2\t\"H8\"\t\"W\"\t1\t9600\t\"A\"\t0\t32\t\r\n\tFFFF", 2, 1, 32, 0xFFFF,
         0, "A"},
        {"label with blanks and a line break", "KS2 0 \"H8\" \"W\" 1 9600 \"96 00\r\nbps\" 0 32 FFFF", 0, 1, 32, 0xFFFF,
         0, "96 00\nbps"},
        {"text after the last field", "KS2 0 \"H8\" \"W\" 1 9600 \"A\" 0 32 FFFF 0 ; note \"x\" 123", 0, 1, 32, 0xFFFF,
         0, "A"},
        {"no hexadecimal after the ROM size", "KS2 0 \"H8\" \"W\" 1 9600 \"A\" 0 32 FFFF\r\nxyz", 0, 1, 32, 0xFFFF, 0,
         "A"},
        {"ROM size ends at a letter", "KS2 0 \"H8\" \"W\" 1 9600 \"A\" 0 32 FFFFG12", 0, 1, 32, 0xFFFF, 0, "A"},
        {"decimal ends at a hexadecimal letter", "KS2 0 \"H8\" \"W\" 1 9600 \"A\" 0 32C0000", 0, 1, 32, 0xC0000, 0,
         "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2::cpu_info_t r;
        ASSERT_EQ(Load(Write(c.text), r), CpuInfoStatus::Ok);
        EXPECT_EQ(r.cpuType, c.cpuType);
        EXPECT_EQ(r.baudCount, c.baudCount);
        EXPECT_EQ(r.blockSize, c.blockSize);
        EXPECT_EQ(r.romLast, c.romLast);
        EXPECT_EQ(r.romBase, c.romBase);
        // Also checked for the file without entries, where the first label slot must still exist
        // and be empty.
        EXPECT_EQ(r.baudLabels[0], c.firstLabel);
    }
    EXPECT_TRUE(op.boxes.empty());
}

// The record holds at most 32 bit-rate entries and names of 511 characters. Both limits are tested
// at the last value that fits and the first that does not.
TEST_F(CpuInfoTest, RecordSizeLimits) {
    auto withEntries = [](int n) {
        // Entry i has rate 1200 * (i + 1) and label "L" plus i, so with 32 entries the last one is
        // 38400 with "L31". Distinct values show up an entry stored in the wrong slot.
        std::string t = "KS2 2 \"H8\" \"W\" " + std::to_string(n);
        for (int i = 0; i < n; ++i) t += " " + std::to_string(1200 * (i + 1)) + " \"L" + std::to_string(i) + "\"";
        return t + " 0 32 FFFF";
    };
    // Has no bit-rate entries, so the length of the name is the only thing that can make the file
    // fail.
    auto withName = [](size_t length) { return "KS2 2 \"" + std::string(length, 'N') + "\" \"W\" 0 0 32 FFFF"; };

    k2::cpu_info_t r;
    ASSERT_EQ(Load(Write(withEntries(32)), r), CpuInfoStatus::Ok);
    EXPECT_EQ(r.baudCount, 32);
    EXPECT_EQ(r.baudRates[31], 1200 * 32);
    EXPECT_EQ(r.baudLabels[31], "L31");
    ASSERT_EQ(Load(Write(withName(511)), r), CpuInfoStatus::Ok);
    EXPECT_EQ(r.cpuName.size(), 511u);

    // More than the record holds: rejected, the record untouched.
    for (const std::string& text : {withEntries(33), withName(512), withName(100000), withEntries(1000)}) {
        // A fresh record for each text, so a change made by one rejected file cannot be blamed on
        // the next.
        k2::cpu_info_t kept = Sentinel();
        EXPECT_EQ(Load(Write(text), kept), CpuInfoStatus::Malformed);
        EXPECT_EQ(kept.cpuName, "keep");
        EXPECT_EQ(kept.baudCount, 1);
    }
    EXPECT_TRUE(op.boxes.empty());
}

TEST_F(CpuInfoTest, SyntaxFailuresLeaveTheRecord) {
    struct Case {
        const char* what;
        std::string text;
        // Most cases break after a good magic, so Malformed is the default and only the others
        // name a status.
        CpuInfoStatus status = CpuInfoStatus::Malformed;
    };
    // The magic must be the very first bytes; if it is not, the file counts as some other kind of
    // file. Once it matches, a missing or mistyped field makes the file malformed. With two
    // entries counted and the second label left out, the parser meets 0 where a quote must stand.
    // A lone CR is not skipped, so the type after it is never reached.
    const std::vector<Case> cases = {
        {"blank before the magic", " KS2 2 \"H8\" \"W\" 0 0 32 FFFF", CpuInfoStatus::NotCpuInfoFile},
        {"wrong magic", "KS3 2 \"H8\" \"W\" 0 0 32 FFFF", CpuInfoStatus::NotCpuInfoFile},
        {"empty file", "", CpuInfoStatus::NotCpuInfoFile},
        {"type not a number", "KS2 x \"H8\" \"W\" 0 0 32 FFFF"},
        {"name not quoted", "KS2 2 H8 \"W\" 0 0 32 FFFF"},
        {"program missing", "KS2 2 \"H8\" 0 0 32 FFFF"},
        {"count missing", "KS2 2 \"H8\" \"W\" \"9600\" 0 32 FFFF"},
        {"label missing", "KS2 2 \"H8\" \"W\" 2 9600 \"A\" 19200 0 32 FFFF"},
        {"fewer entries than counted", "KS2 2 \"H8\" \"W\" 2 9600 \"A\""},
        {"label not closed", "KS2 2 \"H8\" \"W\" 1 9600 \"A 0 32 FFFF"},
        {"unit missing", "KS2 2 \"H8\" \"W\" 0 0"},
        {"ROM size missing", "KS2 2 \"H8\" \"W\" 0 0 32"},
        {"ROM size not hexadecimal", "KS2 2 \"H8\" \"W\" 0 0 32 XFFFF"},
        {"lone CR is no separator", "KS2\r2 \"H8\" \"W\" 0 0 32 FFFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2::cpu_info_t kept = Sentinel();
        EXPECT_EQ(k2::ReadCpuInfoFile(Write(c.text), kept), c.status);
        EXPECT_EQ(kept.cpuName, "keep");
        EXPECT_EQ(kept.romLast, 0x1234u);
    }
    k2::cpu_info_t kept = Sentinel();
    // A file that cannot be opened has its own status, apart from one with wrong contents, and
    // also leaves the record alone.
    EXPECT_EQ(k2::ReadCpuInfoFile((dir / "absent.KSI").string(), kept), CpuInfoStatus::CannotOpen);
    EXPECT_EQ(kept.cpuName, "keep");
}

// A number that does not fit its field makes the file malformed; it is never
// cut to 32 bits and used. Only the CPU type wraps in 32 bits.
TEST_F(CpuInfoTest, NumbersMustFitTheirFields) {
    struct Fields {
        // Together these defaults form a file that loads, so a case fails only because of the one
        // field it changes. The empty base leaves just a trailing blank, which means no start
        // address.
        std::string type = "2", count = "1", rate = "9600", erase = "0", block = "128", last = "7FFF", base = "";
    };
    auto file = [](const Fields& f) {
        return "KS2 " + f.type + " \"H8\" \"W\" " + f.count + " " + f.rate + " \"A\" " + f.erase + " " + f.block + " " +
               f.last + " " + f.base;
    };
    // Returns a changed copy of the defaults, so the cases cannot affect each other.
    auto with = [](auto change) {
        Fields f;
        change(f);
        return f;
    };
    struct Case {
        const char* what;
        Fields fields;
        bool fits;
    };
    // Several values would look valid if cut to 32 bits: 4294967424 is 2^32 + 128 and would pass
    // as block size 128, and 4294967297 would pass as a count of 1. Decimal fields stop at
    // INT32_MAX, the ROM addresses at FFFFFFFF. The limit is on the value, not the number of
    // digits, so leading zeros are allowed.
    const std::vector<Case> cases = {
        {"bit rate 99999999999", with([](Fields& f) { f.rate = "99999999999"; }), false},
        {"bit rate 3000000000", with([](Fields& f) { f.rate = "3000000000"; }), false},
        {"bit rate INT32_MAX", with([](Fields& f) { f.rate = "2147483647"; }), true},
        {"bit rate INT32_MAX + 1", with([](Fields& f) { f.rate = "2147483648"; }), false},
        {"bit rate 2^64 + 9600", with([](Fields& f) { f.rate = "18446744073709561216"; }), false},
        {"count 2^32 + 1", with([](Fields& f) { f.count = "4294967297"; }), false},
        {"erase selection INT32_MAX", with([](Fields& f) { f.erase = "2147483647"; }), true},
        {"erase selection 2^32 - 1", with([](Fields& f) { f.erase = "4294967295"; }), false},
        {"block size 4294967424", with([](Fields& f) { f.block = "4294967424"; }), false},
        {"block size INT32_MAX + 1", with([](Fields& f) { f.block = "2147483648"; }), false},
        {"ROM last FFFFFFFF", with([](Fields& f) { f.last = "FFFFFFFF"; }), true},
        {"ROM last with leading zeros", with([](Fields& f) { f.last = "0000000000FFFFFFFF"; }), true},
        {"ROM last 100000000", with([](Fields& f) { f.last = "100000000"; }), false},
        {"ROM last 1FFFFFFFF", with([](Fields& f) { f.last = "1FFFFFFFF"; }), false},
        {"ROM base FFFFFFFF", with([](Fields& f) { f.base = "FFFFFFFF"; }), true},
        {"ROM base 100000000", with([](Fields& f) { f.base = "100000000"; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        k2::cpu_info_t r = Sentinel();
        const CpuInfoStatus status = k2::ReadCpuInfoFile(Write(file(c.fields)), r);
        // A rejected file has no fields to compare; only the untouched record is checked.
        if (!c.fits) {
            EXPECT_EQ(status, CpuInfoStatus::Malformed);
            EXPECT_EQ(r.cpuName, "keep");
            continue;
        }
        ASSERT_EQ(status, CpuInfoStatus::Ok);
        // Comparing as text works because the decimal values that fit are written without leading
        // zeros.
        EXPECT_EQ(std::to_string(r.baudRates[0]), c.fields.rate);
        EXPECT_EQ(std::to_string(r.eraseSelection), c.fields.erase);
        EXPECT_EQ(r.romLast, std::stoul(c.fields.last, nullptr, 16));
        // The empty case is handled first because std::stoul throws on an empty string.
        EXPECT_EQ(r.romBase, c.fields.base.empty() ? 0u : std::stoul(c.fields.base, nullptr, 16));
    }

    // The CPU type is read as value * 10 + digit in 32 bits: 2^32 + 2 is type 2.
    k2::cpu_info_t r;
    ASSERT_EQ(k2::ReadCpuInfoFile(Write(file(with([](Fields& f) { f.type = "4294967298"; }))), r), CpuInfoStatus::Ok);
    EXPECT_EQ(r.cpuType, 2);
    // 4294967299 is 2^32 + 3 and wraps to 3, which is refused, so the type is judged after the
    // wrap.
    EXPECT_EQ(k2::ReadCpuInfoFile(Write(file(with([](Fields& f) { f.type = "4294967299"; }))), r),
              CpuInfoStatus::UnsupportedType);
}

// The types lie between and beyond the accepted ones: 4, 5 and 10 load in the tests above, while
// 3, 6, 11 and 99 do not.
TEST_F(CpuInfoTest, UnsupportedTypesShowTheVersionBox) {
    for (bool english : {false, true}) {
        for (const char* type : {"3", "6", "11", "99"}) {
            SCOPED_TRACE(type);
            ctx.EnglishMode = english;
            // Boxes add up across the loop, and the check below expects exactly one.
            op.Clear();
            k2::cpu_info_t kept = Sentinel();
            EXPECT_EQ(Load(Write(std::string("KS2 ") + type + " \"H8\" \"W\" 0 0 32 FFFF"), kept),
                      CpuInfoStatus::UnsupportedType);
            ASSERT_EQ(op.boxes.size(), 1u);
            EXPECT_EQ(op.boxes[0].text, kUnsupported);
            EXPECT_EQ(op.boxes[0].title, "エラー");
            EXPECT_EQ(kept.cpuType, 2);
        }
    }
}

// HasCpuInfoMagic judges the status, not the bytes. A file with only "KS2" still counts as a CPU
// information file and shows no box, although its fields are missing. A byte order mark moves the
// magic away from the first byte, so that file is refused.
TEST_F(CpuInfoTest, MagicCheck) {
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        const char* box;
    };
    const std::vector<Case> cases = {
        {"good file", kH8File, true, nullptr},
        {"only the magic", "KS2", true, nullptr},
        {"short file", "KS", false, kNotCpuInfo},
        {"empty file", "", false, kNotCpuInfo},
        {"lower case", "ks2 2", false, kNotCpuInfo},
        {"leading blank", " KS2 2", false, kNotCpuInfo},
        {"byte order mark", "\xEF\xBB\xBFKS2 2", false, kNotCpuInfo},
    };
    for (bool english : {false, true}) {
        ctx.EnglishMode = english;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            op.Clear();
            k2::cpu_info_t r;
            EXPECT_EQ(k2::HasCpuInfoMagic(Load(Write(c.text), r)), c.ok);
            ExpectBox(c.box);
        }
        op.Clear();
        k2::cpu_info_t r;
        EXPECT_EQ(Load((dir / "absent.KSI").string(), r), CpuInfoStatus::CannotOpen);
        ASSERT_EQ(op.boxes.size(), 1u);
        EXPECT_EQ(op.boxes[0].text, kOpenFailed);
        EXPECT_EQ(op.boxes[0].title, "エラー");
    }
}

// The parser on bytes in memory and the reader on a file must agree on the status and on what they
// leave in the record.
TEST_F(CpuInfoTest, EachStatusFromMemoryAndFromAFile) {
    struct Case {
        const char* what;
        std::string text;
        CpuInfoStatus status;
    };
    const std::vector<Case> cases = {
        {"good file", kH8File, CpuInfoStatus::Ok},
        {"another magic", "KS3 2 \"H8\" \"W\" 0 0 32 FFFF", CpuInfoStatus::NotCpuInfoFile},
        {"shorter than the magic", "KS", CpuInfoStatus::NotCpuInfoFile},
        {"CPU type 3", "KS2 3 \"H8\" \"W\" 0 0 32 FFFF", CpuInfoStatus::UnsupportedType},
        {"cut after the name", "KS2 2 \"H8\"", CpuInfoStatus::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes(c.text.begin(), c.text.end());
        k2::cpu_info_t fromMemory = Sentinel(), fromFile = Sentinel();
        EXPECT_EQ(k2::ParseCpuInfo(bytes, fromMemory), c.status);
        EXPECT_EQ(k2::ReadCpuInfoFile(Write(c.text), fromFile), c.status);
        EXPECT_EQ(fromMemory.cpuName, fromFile.cpuName);
        EXPECT_EQ(fromMemory.baudCount, fromFile.baudCount);
        EXPECT_EQ(fromMemory.romLast, fromFile.romLast);
        // Only the good file may replace the name; each other status must leave "keep" in both
        // records.
        EXPECT_EQ(fromMemory.cpuName, c.status == CpuInfoStatus::Ok ? "H8/3664F" : "keep");
    }
}

TEST_F(CpuInfoTest, FilesNotReadWholeAreJudgedByTheirFirstBytes) {
    // A folder can bear the right extension. It must be reported as not a CPU information file,
    // not as one that cannot be opened.
    fs::create_directory(dir / "FOLDER.KSI");
    // Blanks after the last field are allowed, up to the size the reader takes.
    const std::string atLimit = kH8File + std::string(k2::kMaxCpuInfoFileSize - kH8File.size(), ' ');
    struct Case {
        const char* what;
        std::string path;
        CpuInfoStatus status;
        const char* box;
    };
    // The files are all written while this table is built, before the first load, so each needs
    // its own name. Past the size limit the contents are not parsed: with the magic the file is
    // malformed, even though the extra byte is only a blank, and without it the file is of another
    // kind.
    const std::vector<Case> cases = {
        {"a folder", (dir / "FOLDER.KSI").string(), CpuInfoStatus::NotCpuInfoFile, kNotCpuInfo},
        {"at the size limit", Write(atLimit, "LIMIT.KSI"), CpuInfoStatus::Ok, nullptr},
        {"over it, with the magic", Write(atLimit + " ", "OVER.KSI"), CpuInfoStatus::Malformed, nullptr},
        {"over it, without", Write("KS3" + atLimit, "OVER3.KSI"), CpuInfoStatus::NotCpuInfoFile, kNotCpuInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        op.Clear();
        k2::cpu_info_t r;
        EXPECT_EQ(Load(c.path, r), c.status);
        ExpectBox(c.box);
    }
}

// The two bytes 81 60 become one hyphen, so the text gets a byte shorter. The search has to go
// character by character, because 81 can also be the second byte of a kanji.
TEST(WaveDashToHyphen, ReplacesTheFirstWaveDashOnly) {
    struct Case {
        std::string in, out;
    };
    // One literal is split before its "a" because a hexadecimal escape takes in every hexadecimal
    // digit that follows, and "\x60a" would be read as a single escape.
    const std::vector<Case> cases = {
        {"9600\x81\x60", "9600-"},
        {"\x81\x60"
         "a\x81\x60",
         "-a\x81\x60"},
        {"115200bps", "115200bps"},
        {"", ""},
        // Kanji before the dash are stepped over whole.
        {"\x92\xe1\x91\xac\x81\x60\x8d\x82\x91\xac", "\x92\xe1\x91\xac-\x8d\x82\x91\xac"},
        // 0x88 0x81 is one character, so the 0x60 after it is a plain "`".
        {"\x88\x81\x60", "\x88\x81\x60"},
        {"\x88\x81\x60\x81\x60", "\x88\x81\x60-"},
        // Half-width katakana are single bytes.
        {"\xB1\x81\x60", "\xB1-"},
        // A lead byte at the very end is left as it is.
        {"abc\x81", "abc\x81"},
    };
    for (const Case& c : cases) EXPECT_EQ(k2::WaveDashToHyphen(c.in), c.out);
}

}  // namespace

namespace {

// The sample CPU information files shipped next to the programs all read,
// and the sample program loads into each of their layouts.
TEST(ShippedSamples, CpuInfoFilesReadAndSampleProgramLoads) {
    namespace fs = std::filesystem;
    const fs::path data = fs::path(KESTRO2_SOURCE_DIR) / "data";
    std::vector<fs::path> ksi;
    // directory_iterator throws on a missing folder, so the folder is tested first.
    if (fs::is_directory(data))
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().extension() == ".KSI") ksi.push_back(e.path());
    // Without samples the loop would check nothing and still pass; skipping makes that visible.
    if (ksi.empty()) GTEST_SKIP() << "no sample CPU information files";

    k2test::RecordingOperator op;
    k2::MemorySettingsStore store;
    k2::Context ctx{op, store, nullptr};
    for (const fs::path& p : ksi) {
        SCOPED_TRACE(p.filename().string());
        k2::cpu_info_t r;
        ASSERT_EQ(k2::ReadCpuInfoFile(p.string(), r), CpuInfoStatus::Ok);
        EXPECT_GT(r.baudCount, 0);
        EXPECT_FALSE(r.cpuName.empty());
        // romLast is an address, so the size is one more: 7FFF gives 0x8000 bytes, or 256 blocks
        // of 128. The layout must fit before a program is loaded into it, hence the fatal check.
        ASSERT_TRUE(k2::RomLayoutFits(r.blockSize, r.romLast + 1));
        const fs::path mot = data / "SAMPLE.MOT";
        // The sample program is optional; without it the CPU information files are still checked.
        if (!fs::exists(mot)) continue;
        std::FILE* f = std::fopen(mot.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Not fatal, so a failed load still reaches the fclose below.
        EXPECT_EQ(k2::LoadSRecordFile(*ctx.rom, f, r.blockSize, r.romLast + 1, r.romBase, {}).status,
                  k2::LoadStatus::Ok);
        std::fclose(f);
        EXPECT_GT(ctx.rom->DataBlockCount, 0);
    }
    EXPECT_TRUE(op.boxes.empty());
}

}  // namespace

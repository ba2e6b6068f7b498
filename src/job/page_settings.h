// What is kept of a configuration page, and under which names: the values of
// sections Config1 to Config5 of the settings store, and the lines of a
// MyPage file, which the initialisation file shares for page 1.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "files/key_value_file.h"
#include "link/context.h"
#include "settings/settings_store.h"

namespace k2 {

constexpr int kPageCount = 5;

// A page's stored values: what a write job reads from the page, and the
// clock the BRR calculator starts from. Each default is what a value missing
// from the store reads as.
struct PageSettings : PageControls {
    int brrCalcInitialClock = 0;
    bool operator==(const PageSettings&) const = default;
};

// The values of a page, one a key.
enum class PageValue {
    CpuInfoFile,    // text
    Port,           // integer
    PortName,       // text
    Baud,           // integer
    Run,            // boolean
    Verify,         // boolean
    Wait,           // integer
    Fast,           // boolean
    ExtClock,       // boolean
    FastRate,       // integer
    Brr,            // text
    BrrCalcClock,   // integer
    ResetSequence,  // text: the modem-line steps into boot mode; empty: the reset prompt
    ExitSequence,   // text: the steps after the job; empty: none
    FastAuto,       // boolean: the fastest fast rate the BRR calculator's clock reaches (see kPageFastAutoKey)
};

// A value of section ConfigN: integers as decimal text, booleans as "0"/"1".
struct PageStoreKey {
    PageValue value;
    const char* name;
};

// Every value of a page's section, in the order the window saves them at
// close and restores them at start.
extern const std::array<PageStoreKey, 14> kPageStoreKeys;
// The automatic fast rate (FastAuto, boolean) comes after them, and only into
// a section that has it already or once it is on: a store that never used it
// stays as it was, and FastBoudrate keeps the list's entry for older readers.
extern const PageStoreKey kPageFastAutoKey;

// "Config1" to "Config5" for pages 1 to 5.
std::string PageSection(int page);

PageSettings ReadPageSettings(SettingsStore& store, int page);
std::array<PageSettings, kPageCount> ReadAllPageSettings(SettingsStore& store);
void WritePageValue(SettingsStore& store, int page, PageValue value, const PageSettings& from);
void WritePageSettings(SettingsStore& store, int page, const PageSettings& values);
// All pages, value by value: each value for pages 1 to 5 before the next.
void WriteAllPageSettings(SettingsStore& store, const std::array<PageSettings, kPageCount>& pages);

// A line of a MyPage file. Its value is a word (the text itself), a number
// (an integer, or the text of a number), or a word whose "ON" means true.
struct PageFileKey {
    enum Form { Word, Number, OnOff };
    PageValue value;
    const char* name;
    Form form;
};

// The ten lines of a MyPage file in the order the window writes them. The
// initialisation file knows the same keys for page 1, there with COM1 as
// Port 1 instead of 0.
extern const std::array<PageFileKey, 10> kPageFileKeys;

// Takes a parsed line's value into `page`; the line's key, or nullptr when
// the key is none of a MyPage file's or the value has the other form.
const PageFileKey* ReadPageFileLine(const KeyValueLine& line, PageSettings& page);

// A MyPage file of `page`: its ten lines, each key padded to 13 columns, each
// line ended with CR LF.
std::string MyPageFileText(const PageSettings& page);

// The lines a MyPage file carries after its ten, each only when its value is
// not empty: "PortPath     /dev/pts/0" for a device path typed into the port
// box, "ResetSeq     -rts,dtr,50,-dtr,100" and "ExitSeq      ..." for the
// modem-line sequences, "FastAuto     ON" for the automatic fast rate (CR LF
// each). Files without them load as before; the line FastBoudrate keeps its
// list entry, so an older reader takes that entry.
std::string MyPageExtraLines(const PageSettings& page);
// The device path of the last PortPath line of a MyPage file's text. The
// key-value reader skips such a line (a path starts with no letter and may be
// longer than a word), so the value is the rest of the raw line up to a
// semicolon, without the blanks around it.
std::optional<std::string> FindMyPagePortPath(const std::string& fileText);
// The value of the last KSIfile line when it is a path (it starts with no
// letter: the key-value reader skips such a line, as PortPath's).
std::optional<std::string> FindMyPageCpuInfoPath(const std::string& fileText);
// The same for the ResetSeq and ExitSeq lines: into the page, when there.
void TakeMyPageSequences(const std::string& fileText, PageSettings& page);
// Whether the file's last FastAuto line says ON.
bool MyPageFastAuto(const std::string& fileText);

}  // namespace k2

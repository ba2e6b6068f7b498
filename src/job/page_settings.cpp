/*
 * Moves a page's values between PageSettings and two text forms: a ConfigN section of the settings
 * store and the lines of a MyPage file. Tables pair each PageValue with its key name, and RefOf
 * turns the PageValue into a typed pointer to its field, so one visitor handles strings, integers
 * and booleans by the field's own type. A MyPage file reaches the page by two routes: parsed lines
 * go through ReadPageFileLine, while device paths, modem-line sequences and FastAuto are looked up
 * in the raw text.
 */
#include "job/page_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <type_traits>
#include <variant>

namespace k2 {

// The names are the keys under which stores hold the values, so spellings such as "Boudrate" must
// stay: under a changed name the read would miss the stored value and give the default.
// WritePageSettings writes in this order.
const std::array<PageStoreKey, 14> kPageStoreKeys = {{
    {PageValue::Port, "Port"},
    {PageValue::PortName, "PortName"},  // a device path typed into the port box
    {PageValue::CpuInfoFile, "KSIfile"},
    {PageValue::Baud, "Boudrate"},
    {PageValue::Run, "OptRun"},
    {PageValue::Verify, "OptVer"},
    {PageValue::Wait, "OptWait"},
    {PageValue::Fast, "FastEnable"},
    {PageValue::ExtClock, "ExtClock"},
    {PageValue::FastRate, "FastBoudrate"},
    {PageValue::Brr, "FastBrr"},
    {PageValue::BrrCalcClock, "BrrCalcIniClk"},
    {PageValue::ResetSequence, "ResetSeq"},
    {PageValue::ExitSequence, "ExitSeq"},
}};

// Kept out of kPageStoreKeys because the loops over that array write every entry unconditionally,
// while this key is written only under the condition in WriteFastAuto.
const PageStoreKey kPageFastAutoKey = {PageValue::FastAuto, "FastAuto"};

// Names can differ from the store's: Fast is "FastTranser" here but "FastEnable" there. The form
// must suit the field RefOf gives, since ReadPageFileLine checks the line against the form but
// converts by the field's type.
const std::array<PageFileKey, 10> kPageFileKeys = {{
    {PageValue::CpuInfoFile, "KSIfile", PageFileKey::Word},
    {PageValue::Baud, "Boudrate", PageFileKey::Number},
    {PageValue::ExtClock, "ExtClock", PageFileKey::OnOff},
    {PageValue::Fast, "FastTranser", PageFileKey::OnOff},
    {PageValue::FastRate, "FastBoudrate", PageFileKey::Number},
    {PageValue::Brr, "FastBrr", PageFileKey::Number},
    {PageValue::Run, "OptRun", PageFileKey::OnOff},
    {PageValue::Verify, "OptVer", PageFileKey::OnOff},
    {PageValue::Wait, "OptWait", PageFileKey::Number},
    {PageValue::Port, "Port", PageFileKey::Number},
}};

namespace {

using ValueRef = std::variant<std::string*, int*, bool*>;

// A new PageValue needs a case here; without one it would fall through to the last return and read
// or overwrite the CPU information file's path.
ValueRef RefOf(PageSettings& page, PageValue value) {
    switch (value) {
    case PageValue::CpuInfoFile: return &page.cpuInfoFile;
    case PageValue::Port: return &page.portIndex;
    case PageValue::PortName: return &page.portName;
    case PageValue::Baud: return &page.baudIndex;
    case PageValue::Run: return &page.run;
    case PageValue::Verify: return &page.verify;
    case PageValue::Wait: return &page.wait;
    case PageValue::Fast: return &page.fast;
    case PageValue::ExtClock: return &page.extClock;
    case PageValue::FastRate: return &page.fastRateIndex;
    case PageValue::Brr: return &page.brrText;
    case PageValue::BrrCalcClock: return &page.brrCalcInitialClock;
    case PageValue::ResetSequence: return &page.resetSequence;
    case PageValue::ExitSequence: return &page.exitSequence;
    case PageValue::FastAuto: return &page.fastAuto;
    }
    return &page.cpuInfoFile;  // not reached: every value is listed
}

// For reading only.
ValueRef RefOf(const PageSettings& page, PageValue value) { return RefOf(const_cast<PageSettings&>(page), value); }

void ReadPageValue(SettingsStore& store, const std::string& section, const PageStoreKey& key, PageSettings& page) {
    // A default-constructed page supplies the fallbacks, so a default changed in the struct also
    // changes what a missing key reads as.
    static const PageSettings kDefaults;
    const ValueRef def = RefOf(kDefaults, key.value);
    std::visit(
        [&](auto* field) {
            using T = std::remove_pointer_t<decltype(field)>;
            // Both pointers come from RefOf with the same PageValue, so the variant holds the same
            // type and std::get cannot throw.
            const T& fallback = *std::get<T*>(def);
            if constexpr (std::is_same_v<T, std::string>) *field = store.ReadString(section, key.name, fallback);
            else if constexpr (std::is_same_v<T, int>) *field = store.ReadInteger(section, key.name, fallback);
            else *field = store.ReadBool(section, key.name, fallback);
        },
        RefOf(page, key.value));
}

const PageStoreKey& StoreKeyOf(PageValue value) {
    if (value == kPageFastAutoKey.value) return kPageFastAutoKey;
    // The result is dereferenced without a check for the end, so every PageValue other than
    // FastAuto must have an entry in kPageStoreKeys.
    return *std::find_if(kPageStoreKeys.begin(), kPageStoreKeys.end(),
                         [value](const PageStoreKey& k) { return k.value == value; });
}

std::string FileValueText(const PageSettings& page, const PageFileKey& key) {
    return std::visit(
        [](auto* field) -> std::string {
            using T = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) return *field;
            else if constexpr (std::is_same_v<T, int>) return std::to_string(*field);
            else return OnOffWord(*field);
        },
        RefOf(page, key.value));
}

}  // namespace

std::string PageSection(int page) { return "Config" + std::to_string(page); }

PageSettings ReadPageSettings(SettingsStore& store, int page) {
    PageSettings values;
    const std::string section = PageSection(page);
    for (const PageStoreKey& key : kPageStoreKeys) ReadPageValue(store, section, key, values);
    ReadPageValue(store, section, kPageFastAutoKey, values);
    return values;
}

std::array<PageSettings, kPageCount> ReadAllPageSettings(SettingsStore& store) {
    std::array<PageSettings, kPageCount> pages;
    // Pages count from 1 in section names but from 0 in the array: Config1 goes to pages[0].
    for (int n = 1; n <= kPageCount; ++n) pages[static_cast<size_t>(n - 1)] = ReadPageSettings(store, n);
    return pages;
}

void WritePageValue(SettingsStore& store, int page, PageValue value, const PageSettings& from) {
    const std::string section = PageSection(page);
    const char* name = StoreKeyOf(value).name;
    std::visit(
        [&](auto* field) {
            using T = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>) store.WriteString(section, name, *field);
            else if constexpr (std::is_same_v<T, int>) store.WriteInteger(section, name, *field);
            else store.WriteBool(section, name, *field);
        },
        RefOf(from, value));
}

namespace {

void WriteFastAuto(SettingsStore& store, int page, const PageSettings& values) {
    // Once the key exists it is also written when the value is off; otherwise an earlier "on"
    // would stay in the store and come back at the next read.
    if (values.fastAuto || store.ReadValue(PageSection(page), kPageFastAutoKey.name))
        WritePageValue(store, page, PageValue::FastAuto, values);
}

}  // namespace

void WritePageSettings(SettingsStore& store, int page, const PageSettings& values) {
    for (const PageStoreKey& key : kPageStoreKeys) WritePageValue(store, page, key.value, values);
    WriteFastAuto(store, page, values);
}

void WriteAllPageSettings(SettingsStore& store, const std::array<PageSettings, kPageCount>& pages) {
    // The keys form the outer loop, so Port is written for pages 1 to 5 before PortName is written
    // for page 1.
    for (const PageStoreKey& key : kPageStoreKeys)
        for (int n = 1; n <= kPageCount; ++n) WritePageValue(store, n, key.value, pages[static_cast<size_t>(n - 1)]);
    for (int n = 1; n <= kPageCount; ++n) WriteFastAuto(store, n, pages[static_cast<size_t>(n - 1)]);
}

const PageFileKey* ReadPageFileLine(const KeyValueLine& line, PageSettings& page) {
    const auto key = std::find_if(kPageFileKeys.begin(), kPageFileKeys.end(),
                                  [&line](const PageFileKey& k) { return line.key == k.name; });
    if (key == kPageFileKeys.end()) return nullptr;
    const bool number = key->form == PageFileKey::Number;
    // Number keys need a number and the other two forms need a word. "OptRun 1" is therefore
    // turned down with the page unchanged, while "OptRun ON" is taken.
    if (number != (line.kind == KeyValueLine::Number)) return nullptr;
    std::visit(
        [&line](auto* field) {
            using T = std::remove_pointer_t<decltype(field)>;
            if constexpr (std::is_same_v<T, std::string>)
                *field = line.kind == KeyValueLine::Number ? std::to_string(line.number) : line.word;
            else if constexpr (std::is_same_v<T, int>) *field = line.number;
            else *field = IsOnWord(line.word);
        },
        RefOf(page, key->value));
    // Points into the constant table, so the pointer stays valid after the call.
    return &*key;
}

namespace {

constexpr const char* kPortPathKey = "PortPath";
constexpr const char* kResetSeqKey = "ResetSeq";
constexpr const char* kExitSeqKey = "ExitSeq";
constexpr const char* kFastAutoKey = "FastAuto";

// A MyPage line: the key padded with blanks to 13 columns, the value, CR LF.
std::string MyPageLine(const char* key, const std::string& value) {
    // Keys must stay below 13 characters to leave a blank before the value, which FindRawValue
    // relies on. The longest, FastBoudrate, has 12 and gets one blank; the buffer holds the 13
    // columns and the terminator.
    char padded[16];
    std::snprintf(padded, sizeof padded, "%-13s", key);
    return padded + value + "\r\n";
}

// The carriage return counts as blank because FindRawValue splits at the line feed only, which
// leaves the CR of a CR LF line at its end.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string MyPageLineIfSet(const char* key, const std::string& value) {
    return value.empty() ? std::string() : MyPageLine(key, value);
}

// The value of the last raw line of `key`: the rest of the line up to a
// semicolon, without the blanks around it.
std::optional<std::string> FindRawValue(const std::string& fileText, const std::string& key) {
    std::optional<std::string> found;
    size_t start = 0;
    while (start < fileText.size()) {
        size_t end = fileText.find('\n', start);
        if (end == std::string::npos) end = fileText.size();
        std::string line = fileText.substr(start, end - start);
        start = end + 1;
        // Everything from the first semicolon on is dropped, so a value cannot contain one.
        // Without a semicolon, find gives npos and the whole line stays.
        line = line.substr(0, line.find(';'));
        // The key must start in the first column, in the same case, with a blank right after it,
        // so a search for "Port" does not match a "PortPath" line.
        if (line.compare(0, key.size(), key) != 0 || line.size() == key.size() || !IsBlank(line[key.size()])) continue;
        size_t first = key.size();
        while (first < line.size() && IsBlank(line[first])) ++first;
        size_t last = line.size();
        while (last > first && IsBlank(line[last - 1])) --last;
        // A line without a value leaves an earlier find in place, so a returned value is never
        // empty. In "PortPath     /dev/pts/0 ; x", first is 13 and the result is "/dev/pts/0".
        if (last > first) found = line.substr(first, last - first);
    }
    return found;
}

}  // namespace

std::string MyPageFileText(const PageSettings& page) {
    std::string text;
    for (const PageFileKey& key : kPageFileKeys) text += MyPageLine(key.name, FileValueText(page, key));
    return text;
}

// An automatic rate that is off becomes an empty value and so gives no line; "FastAuto OFF" is
// never written.
std::string MyPageExtraLines(const PageSettings& page) {
    return MyPageLineIfSet(kPortPathKey, page.portName) + MyPageLineIfSet(kResetSeqKey, page.resetSequence) +
           MyPageLineIfSet(kExitSeqKey, page.exitSequence) +
           MyPageLineIfSet(kFastAutoKey, page.fastAuto ? OnOffWord(true) : std::string());
}

std::optional<std::string> FindMyPagePortPath(const std::string& fileText) {
    return FindRawValue(fileText, kPortPathKey);
}

std::optional<std::string> FindMyPageCpuInfoPath(const std::string& fileText) {
    std::optional<std::string> value = FindRawValue(fileText, StoreKeyOf(PageValue::CpuInfoFile).name);
    // front() has a character to read because FindRawValue returns no empty value. The cast keeps
    // isalpha defined for bytes above 127. "/opt/a.ksi" is returned, while "a.ksi" gives nothing
    // here.
    if (!value || std::isalpha(static_cast<unsigned char>(value->front()))) return std::nullopt;
    return value;
}

bool MyPageFastAuto(const std::string& fileText) {
    const std::optional<std::string> v = FindRawValue(fileText, kFastAutoKey);
    return v && IsOnWord(*v);
}

// A missing or empty line leaves the page's field as it was. The text is taken unchecked; its
// syntax is examined when a job parses the sequences.
void TakeMyPageSequences(const std::string& fileText, PageSettings& page) {
    if (auto v = FindRawValue(fileText, kResetSeqKey)) page.resetSequence = *v;
    if (auto v = FindRawValue(fileText, kExitSeqKey)) page.exitSequence = *v;
}

}  // namespace k2

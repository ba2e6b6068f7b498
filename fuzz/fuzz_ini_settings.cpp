// Fuzz target: the INI file of the settings store, of any content. Every
// value a job or a page reads is read; then the store saves itself (a value
// written) and a store reading the saved file must see the same values.
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job/page_settings.h"
#include "settings/settings_store.h"
#include "harness.h"

namespace {

const char* const kSettingNames[] = {"TimeOut1", "TimeOut2", "TransSize", "TimeOutBi", "FileOut",
                                     "ResetMsg", "PortSet",  "PortNo",    "English"};

std::vector<std::pair<std::string, std::string>> KnownKeys() {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const char* name : kSettingNames) keys.emplace_back("Setting", name);
    for (int page = 1; page <= k2::kPageCount; ++page)
        for (const k2::PageStoreKey& key : k2::kPageStoreKeys) keys.emplace_back(k2::PageSection(page), key.name);
    keys.emplace_back("General", "");
    return keys;
}

const std::string& StorePath() {
    static const std::string& path = *new std::string(k2fuzz::MakeTempFolder("kestro2-fuzz-ini") + "kestro2.conf");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const auto keys = KnownKeys();
    const std::string& path = StorePath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    k2::IniSettingsStore store(path);
    (void)k2::ReadAllPageSettings(store);
    for (const char* name : kSettingNames) (void)store.ReadInteger("Setting", name, 3);
    std::vector<std::optional<std::string>> before;
    for (const auto& [section, name] : keys) before.push_back(store.ReadValue(section, name));

    store.WriteValue("Fuzz", "Saved", "1");
    k2::IniSettingsStore reread(path);
    for (size_t i = 0; i < keys.size(); ++i)
        if (reread.ReadValue(keys[i].first, keys[i].second) != before[i]) __builtin_trap();
    if (reread.ReadValue("Fuzz", "Saved") != std::optional<std::string>("1")) __builtin_trap();
    return 0;
}

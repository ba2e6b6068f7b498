// The settings store on Windows: the registry key QSettings writes there.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "settings/settings_store.h"
#include "platform/win32_text.h"

namespace k2 {

namespace {

// Values longer than this are not the window's: read as missing.
constexpr DWORD kMaxValueBytes = 64 * 1024;

std::optional<std::string> ValueText(HKEY key, const std::wstring& name) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return std::nullopt;
    if (bytes > kMaxValueBytes) return std::nullopt;
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // The stored text ends at its terminating zero, if it has one.
        size_t length = bytes / sizeof(wchar_t);
        while (length > 0 && data[length - 1] == L'\0') --length;
        return Utf8FromWide(data.data(), length);
    }
    case REG_DWORD: {
        // A number stored as a number (by hand, or by an older writer).
        DWORD n = 0;
        std::memcpy(&n, data.data(), sizeof n);
        return std::to_string(static_cast<int32_t>(n));
    }
    default: return std::nullopt;
    }
}

}  // namespace

RegistrySettingsStore::RegistrySettingsStore(std::string keyPath) : keyPath_(std::move(keyPath)) {}

std::string RegistrySettingsStore::SubkeyOf(const std::string& section) const {
    // QSettings keeps the keys of no group ("General" in its INI files) in the key itself.
    return section == "General" ? keyPath_ : keyPath_ + "\\" + section;
}

std::optional<std::string> RegistrySettingsStore::ReadValue(const std::string& section, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(SubkeyOf(section)).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::optional<std::string> value = ValueText(key, WideFromUtf8(name));
    RegCloseKey(key);
    return value;
}

void RegistrySettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(SubkeyOf(section)).c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const std::wstring text = WideFromUtf8(value);
    RegSetValueExW(key, WideFromUtf8(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

std::unique_ptr<SettingsStore> OpenUserSettingsStore() { return std::make_unique<RegistrySettingsStore>(); }

}  // namespace k2

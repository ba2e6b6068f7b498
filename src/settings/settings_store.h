// The settings store as the core sees it: sections of named string values.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace k2 {

class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> ReadValue(const std::string& section, const std::string& name) = 0;
    virtual void WriteValue(const std::string& section, const std::string& name, const std::string& value) = 0;

    // Integers are decimal text; a missing value or one that is not a decimal
    // integer gives the default.
    int ReadInteger(const std::string& section, const std::string& name, int def);
    // Read as an integer and held to [lo, hi]: a value outside takes the
    // nearer end. A missing or unreadable value gives def (not held).
    int ReadIntegerWithin(const std::string& section, const std::string& name, int def, int lo, int hi);
    // Read as an integer with default 0/1; true for anything but 0.
    bool ReadBool(const std::string& section, const std::string& name, bool def);
    std::string ReadString(const std::string& section, const std::string& name, const std::string& def = "");
    void WriteInteger(const std::string& section, const std::string& name, int value);
    void WriteBool(const std::string& section, const std::string& name, bool value);
    void WriteString(const std::string& section, const std::string& name, const std::string& value);
};

// Values held in memory only (tests, and the CLI when told to use no store).
class MemorySettingsStore : public SettingsStore {
public:
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override;
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override;
    std::map<std::string, std::map<std::string, std::string>> values;
};

// The INI file that the desktop application's store writes on POSIX
// ($XDG_CONFIG_HOME/Harrowmint/kestro2.conf), read and written without Qt.
// A file longer than kMaxFileSize, or one that is not a regular file, is not
// read: every value reads as missing, and a write keeps its values in memory
// only, never replacing that file. A line longer than kMaxLineLength is
// skipped (a section header that long: its whole section).
class IniSettingsStore : public SettingsStore {
public:
    static constexpr size_t kMaxFileSize = 1024 * 1024;
    static constexpr size_t kMaxLineLength = 16 * 1024;

    explicit IniSettingsStore(std::string path);
    // $XDG_CONFIG_HOME (or ~/.config) + /Harrowmint/kestro2.conf
    static std::string DefaultPath();
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override;
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override;
    const std::string& path() const { return path_; }

private:
    void Load();
    void ParseLines(const std::string& text);
    void Save();
    std::string path_;
    std::map<std::string, std::map<std::string, std::string>> values_;
    bool loaded_ = false;
    bool fileRefused_ = false;  // there is a file at path_ that was not read
};

#ifdef _WIN32
// The registry key the desktop application's store writes on Windows
// (QSettings("Harrowmint", "kestro2")): HKEY_CURRENT_USER\Software\Harrowmint\kestro2.
// Section "General" is the key itself, any other section its subkey of that
// name; every value a string (REG_SZ), as the window writes them. keyPath is
// under HKEY_CURRENT_USER.
class RegistrySettingsStore : public SettingsStore {
public:
    static constexpr const char* kDefaultKey = "Software\\Harrowmint\\kestro2";
    explicit RegistrySettingsStore(std::string keyPath = kDefaultKey);
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override;
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override;

private:
    std::string SubkeyOf(const std::string& section) const;
    std::string keyPath_;
};
#endif

// The store the desktop application uses on this system: the registry key
// on Windows, the INI file at IniSettingsStore::DefaultPath() elsewhere.
std::unique_ptr<SettingsStore> OpenUserSettingsStore();

}  // namespace k2

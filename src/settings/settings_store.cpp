/*
 * Converts typed settings to and from text and keeps them in memory or in an INI file. The typed
 * calls all end in the virtual ReadValue and WriteValue, so a store only supplies those two. The
 * INI store reads its file once, at the first access, into a map that answers every later read.
 * Each write changes the map and then rewrites the whole file from it, unless the file was refused
 * when loading.
 */
#include "settings/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "files/file_util.h"
#include "platform/decimal.h"
#include "platform/file_system.h"

namespace k2 {

int SettingsStore::ReadInteger(const std::string& section, const std::string& name, int def) {
    auto v = ReadValue(section, name);
    if (!v) return def;
    // The INT32 limits keep the parsed number within int for the cast below.
    std::optional<int64_t> n = ParseDecimal(*v, INT32_MIN, INT32_MAX, DecimalForm::Signed);
    return n ? static_cast<int>(*n) : def;
}

int SettingsStore::ReadIntegerWithin(const std::string& section, const std::string& name, int def, int lo, int hi) {
    return std::clamp(ReadInteger(section, name, def), lo, hi);
}

// Stored "2" or "-1" reads as true. A word such as "true" is not a number and gives def.
bool SettingsStore::ReadBool(const std::string& section, const std::string& name, bool def) {
    return ReadInteger(section, name, def ? 1 : 0) != 0;
}

std::string SettingsStore::ReadString(const std::string& section, const std::string& name, const std::string& def) {
    auto v = ReadValue(section, name);
    return v ? *v : def;
}

void SettingsStore::WriteInteger(const std::string& section, const std::string& name, int value) {
    WriteValue(section, name, std::to_string(value));
}

void SettingsStore::WriteBool(const std::string& section, const std::string& name, bool value) {
    WriteValue(section, name, value ? "1" : "0");
}

void SettingsStore::WriteString(const std::string& section, const std::string& name, const std::string& value) {
    WriteValue(section, name, value);
}

// Uses find rather than operator[], so looking up an unknown name adds no empty section to the
// map.
std::optional<std::string> MemorySettingsStore::ReadValue(const std::string& section, const std::string& name) {
    auto s = values.find(section);
    if (s == values.end()) return std::nullopt;
    auto v = s->second.find(name);
    if (v == s->second.end()) return std::nullopt;
    return v->second;
}

void MemorySettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value) {
    values[section][name] = value;
}

// The INI dialect of the desktop store: "[Section]" lines and "name=value"
// lines; values that hold special characters are double-quoted with
// backslash escapes.
namespace {

// Undoes Quote. Outer blanks go first, while the quotes are still in place, so blanks inside
// quotes survive: the raw text " x" in quotes keeps its leading space.
std::string Unquote(const std::string& raw) {
    std::string v = raw;
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.pop_back();
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    v = v.substr(i);
    std::string out;
    bool quoted = false;
    for (size_t k = 0; k < v.size(); ++k) {
        char c = v[k];
        if (c == '"') {
            quoted = !quoted;
            continue;
        }
        // A backslash takes the next character with it, so an escaped quote does not toggle
        // quoted. A lone backslash at the very end is kept as it is.
        if (c == '\\' && k + 1 < v.size()) {
            char n = v[++k];
            switch (n) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case '0': out += '\0'; break;
            default: out += n; break;
            }
            continue;
        }
        // An unquoted semicolon starts a comment, so a;b reads as a, while "a;b" in quotes reads
        // as a;b.
        if (c == ';' && !quoted) break;
        out += c;
    }
    return out;
}

std::string Quote(const std::string& v) {
    // Blanks at either end need quotes because Unquote trims them. The empty check comes first
    // since front() and back() are undefined on an empty string.
    bool needs = v.empty() ? false : (v.front() == ' ' || v.back() == ' ');
    std::string out;
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // These go out unescaped but force quotes around the whole value; a bare semicolon would
        // cut the value short in Unquote.
        case ';':
        case ',':
        case '=':
            needs = true;
            out += c;
            break;
        default: out += c; break;
        }
    }
    return needs ? "\"" + out + "\"" : out;
}

}  // namespace

IniSettingsStore::IniSettingsStore(std::string path) : path_(std::move(path)) {}

// A variable that is set but empty counts as unset. With neither variable usable the path is
// relative to the current directory.
std::string IniSettingsStore::DefaultPath() {
    std::string base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::string(h) + "/.config";
    } else {
        base = ".";
    }
    return base + "/Harrowmint/kestro2.conf";
}

namespace {

// Load treats the last two differently: Missing leaves an empty map that may be saved, Refused
// also blocks Save for this store.
enum class SettingsFile { Read, Missing, Refused };

// The settings file's text: a regular file of at most maxSize bytes, read
// through a bounded buffer. Anything else at path is Refused unread.
SettingsFile ReadSettingsFile(const std::string& path, size_t maxSize, std::string& text) {
    std::FILE* f = OpenRegularFile(path);
    if (!f) {
        std::error_code ec;
        const bool exists = std::filesystem::exists(std::filesystem::symlink_status(PathFromUtf8(path), ec));
        return exists || ec ? SettingsFile::Refused : SettingsFile::Missing;
    }
    text.clear();
    char chunk[16384];
    bool tooLong = false;
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        // text never exceeds maxSize, so the subtraction cannot wrap. With a limit of 1048576
        // bytes, 64 full chunks are accepted and one byte more is too long.
        if (n > maxSize - text.size()) {
            tooLong = true;
            break;
        }
        text.append(chunk, n);
    }
    // The error flag has to be taken before fclose, after which f is no longer valid.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLong || failed) {
        // A partly read text is dropped, so the caller never gets half of the settings.
        text.clear();
        return SettingsFile::Refused;
    }
    return SettingsFile::Read;
}

}  // namespace

void IniSettingsStore::Load() {
    if (loaded_) return;
    // Set before reading, so there is one attempt per store object: a refused file stays refused,
    // and later changes to the file from outside are not seen.
    loaded_ = true;
    std::string text;
    switch (ReadSettingsFile(path_, kMaxFileSize, text)) {
    case SettingsFile::Missing: return;
    case SettingsFile::Refused: fileRefused_ = true; return;
    case SettingsFile::Read: break;
    }
    ParseLines(text);
}

// Fills values_ line by line. Entries before the first header go to "General", and when a name
// repeats within a section the last one wins.
void IniSettingsStore::ParseLines(const std::string& text) {
    std::string section = "General";
    bool skippingSection = false;
    for (size_t start = 0, end = 0; start < text.size(); start = end + 1) {
        // A last line without a newline ends at the text's size; start then moves past it and the
        // loop stops.
        end = std::min(text.find('\n', start), text.size());
        if (end - start > kMaxLineLength) {
            // Skipped unread; a section header that long takes its section with it.
            if (text[start] == '[') skippingSection = true;
            continue;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            auto close = line.find(']');
            // For "[Setting]" the bracket is at 8, so 7 characters are taken. Without a closing
            // bracket the rest of the line is the name.
            section = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            skippingSection = false;
            continue;
        }
        // section still holds the previous header's name here, so without this test the entries
        // would land in the wrong section.
        if (skippingSection) continue;
        // Splits at the first equals sign; later ones belong to the value.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        values_[section][name] = Unquote(line.substr(eq + 1));
    }
}

void IniSettingsStore::Save() {
    // The map holds nothing from a refused file, so saving would replace that file's contents with
    // only the values written since.
    if (fileRefused_) return;
    std::error_code ec;
    // Errors go to ec instead of being thrown. If the folder cannot be made, opening the temporary
    // file fails below and Save gives up.
    std::filesystem::create_directories(PathFromUtf8(path_).parent_path(), ec);
    std::string tmp = path_ + ".tmp";
    {
        // Writing beside the real file leaves path_ untouched until the rename. The inner block
        // closes the stream first, so its buffered text is handed over before the file takes its
        // final name.
        std::ofstream out(PathFromUtf8(tmp), std::ios::binary | std::ios::trunc);
        if (!out) return;
        // Only what values_ holds is written, in the map's sorted order; comments and lines
        // skipped by ParseLines are not carried over.
        for (const auto& [section, vals] : values_) {
            out << "[" << section << "]\n";
            for (const auto& [name, value] : vals) out << name << "=" << Quote(value) << "\n";
            out << "\n";
        }
        if (!out) return;
    }
    std::filesystem::rename(PathFromUtf8(tmp), PathFromUtf8(path_), ec);
}

std::optional<std::string> IniSettingsStore::ReadValue(const std::string& section, const std::string& name) {
    Load();
    auto s = values_.find(section);
    if (s == values_.end()) return std::nullopt;
    auto v = s->second.find(name);
    if (v == s->second.end()) return std::nullopt;
    return v->second;
}

void IniSettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value) {
    // Must come before the assignment: Save writes the entire map, so without the stored values in
    // it the other settings would be lost from the file.
    Load();
    values_[section][name] = value;
    Save();
}

#ifndef _WIN32
// Opening touches no file yet; reading waits for the first ReadValue or WriteValue.
std::unique_ptr<SettingsStore> OpenUserSettingsStore() {
    return std::make_unique<IniSettingsStore>(IniSettingsStore::DefaultPath());
}
#endif

}  // namespace k2

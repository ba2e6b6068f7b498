// The settings store of the desktop application: QSettings("Harrowmint",
// "kestro2"), sections as groups, every value a string.
#pragma once

#include <memory>

#include "settings/settings_store.h"

class QSettings;

namespace k2 {

class QtSettingsStore : public SettingsStore {
public:
    QtSettingsStore();
    ~QtSettingsStore() override;
    std::optional<std::string> ReadValue(const std::string& section, const std::string& name) override;
    void WriteValue(const std::string& section, const std::string& name, const std::string& value) override;
    // The file (or registry key) behind the store.
    std::string Location() const;

private:
    std::unique_ptr<QSettings> settings_;
};

}  // namespace k2

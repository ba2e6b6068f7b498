#include "app/qt_settings_store.h"

#include <QSettings>
#include <QStringList>

namespace k2 {

namespace {

QString KeyOf(const std::string& section, const std::string& name) {
    return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
}

}  // namespace

QtSettingsStore::QtSettingsStore() : settings_(std::make_unique<QSettings>("Harrowmint", "kestro2")) {}

QtSettingsStore::~QtSettingsStore() = default;

std::optional<std::string> QtSettingsStore::ReadValue(const std::string& section, const std::string& name) {
    settings_->sync();  // pick up what another program (kestro2-cli) wrote meanwhile
    QVariant v = settings_->value(KeyOf(section, name));
    if (!v.isValid()) return std::nullopt;
    // A hand-edited INI value with an unquoted comma comes back as a list.
    if (v.userType() == QMetaType::QStringList) return v.toStringList().join(QLatin1Char(',')).toStdString();
    if (!v.canConvert<QString>()) return std::nullopt;
    return v.toString().toStdString();
}

void QtSettingsStore::WriteValue(const std::string& section, const std::string& name, const std::string& value) {
    settings_->setValue(KeyOf(section, name), QString::fromStdString(value));
    settings_->sync();
}

std::string QtSettingsStore::Location() const { return settings_->fileName().toStdString(); }

}  // namespace k2

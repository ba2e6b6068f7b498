// One run of the desktop application: the store, the operator channel, the
// process-wide context, the main window and the settings dialog.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/cust_form.h"
#include "app/main_form.h"
#include "app/qt_operator.h"
#include "app/qt_settings_store.h"
#include "link/context.h"

namespace k2 {

struct Session {
    // Creates the main window (which restores everything, possibly through
    // the language dialog), then the settings dialog.
    explicit Session(std::optional<std::string> commandLineFile = std::nullopt);
    ~Session();

    QtSettingsStore store;
    QtOperatorChannel op;
    Context ctx;
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TCustForm> CustForm;
};

}  // namespace k2

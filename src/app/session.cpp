/*
 * Builds one run of the application, the main window before the settings dialog that receives a
 * pointer to it.
 */
#include "app/session.h"

#include "files/data_search.h"

namespace k2 {

Session::Session(std::optional<std::string> commandLineFile) : ctx(op, store) {
    ctx.CommandLineFile = std::move(commandLineFile);
    ctx.AppDirectory = ApplicationDirectory();
    Form1 = std::make_unique<TForm1>(ctx, op);
    CustForm = std::make_unique<TCustForm>(ctx, Form1.get());
    CustForm->FormCreate();
    Form1->SetSettingsDialog(CustForm.get());
}

Session::~Session() {
    // The dialog goes first, while the main window it was given still exists.
    CustForm.reset();
    Form1.reset();
}

}  // namespace k2

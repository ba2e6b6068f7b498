// The window tests' main: a private settings location, then the application.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "app/main_form.h"

namespace {

// The offscreen platform's notes about window hints say nothing about the tests.
void QuietHandler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.contains("propagateSizeHints") || msg.contains("XDG_RUNTIME_DIR")) return;
    static QtMessageHandler previous = nullptr;
    (void)previous;
    fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, ctx, msg)));
}

}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(QuietHandler);
    // Never the user's own settings: the store lives in a folder of this run.
    std::string templ = (std::filesystem::temp_directory_path() / "kestro2-gui-config-XXXXXX").string();
    if (!mkdtemp(templ.data())) return 2;
    setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    unsetenv("KESTRO2_HOME");
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        k2::ApplyApplicationFont();
        rc = RUN_ALL_TESTS();
    }
    std::error_code ec;
    std::filesystem::remove_all(templ, ec);
    return rc;
}

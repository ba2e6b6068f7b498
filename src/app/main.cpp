// kestro2: the desktop application.
#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>

#include "app/session.h"
#include "app/text_codec.h"
#include "platform/std_descriptors.h"

namespace {

// --help and --version are answered without a window (also without a display).
bool AnsweredWithoutWindow(int argc, char** argv) {
    // Exactly one argument is examined: "kestro2 --version" is answered here, while "kestro2
    // --help x.mot" has argc 3 and goes on to open the window.
    if (argc != 2) return false;
    const std::string a = argv[1];
    if (a == "--version") {
        std::printf("kestro2 %s\n", KESTRO2_VERSION);
        return true;
    }
    if (a == "--help" || a == "-h") {
        std::fputs(
            "usage: kestro2 [PROGRAM]\n"
            "The desktop flash-ROM writer. PROGRAM (an S-record, Intel HEX or binary file)\n"
            "is written by every write instead of asking for a file.\n"
            "  --help     this text\n"
            "  --version  print the version\n"
            "Without a window: kestro2-cli --help.\n",
            stdout);
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    k2::EnsureStandardDescriptors();
    // QApplication ends the process when it can't reach a display, so this check has to come
    // before its construction.
    if (AnsweredWithoutWindow(argc, argv)) return 0;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KESTRO2"));
    k2::ApplyApplicationFont();
    std::optional<std::string> commandLineFile;
    // The first argument names the S-record file of every write.
    const QStringList args = QApplication::arguments();
    // Qt has already taken the options it recognizes out of this list, so entry 1 is the first
    // argument meant for the program.
    if (args.size() > 1) commandLineFile = k2::ToCorePath(args.at(1));
    // Declared after app and therefore destroyed before it: widgets must not outlive the
    // QApplication.
    k2::Session session(commandLineFile);
    session.Form1->show();
    return app.exec();
}

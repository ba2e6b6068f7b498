// kestro2: the desktop application.
#include <QApplication>

#include <memory>

#include "app/session.h"
#include "app/text_codec.h"
#include "platform/std_descriptors.h"

int main(int argc, char** argv)
{
    k2::EnsureStandardDescriptors();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KESTRO2"));
    k2::ApplyApplicationFont();
    std::optional<std::string> commandLineFile;
    // The first argument names the S-record file of every write.
    const QStringList args = QApplication::arguments();
    if (args.size() > 1) commandLineFile = k2::ToCorePath(args.at(1));
    k2::Session session(commandLineFile);
    session.Form1->show();
    return app.exec();
}

// kestro2: the desktop application.
#include <QApplication>
#include <QFile>

#include <memory>

#include "app/session.h"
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
    if (args.size() > 1) commandLineFile = QFile::encodeName(args.at(1)).toStdString();
    k2::Session session(commandLineFile);
    session.Form1->show();
    return app.exec();
}

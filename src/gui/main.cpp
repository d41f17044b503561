// Quorndale: password-protected lists of web applications, and links to them.
#include "app.h"

#include <QApplication>
#include <QImageReader>

#include <csignal>
#include <cstdio>

namespace Main {

int run(int argc, char **argv)
{
    // Past a file size limit a save fails with "file too large", which the window shows;
    // by default the signal would end the program with the change unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quorndale"));
    QApplication::setDesktopFileName(QStringLiteral("org.quorndale.Quorndale"));
    App app;
    app.setWindowTitle(QStringLiteral("Quorndale"));
    QImageReader reader(QStringLiteral("Logo.png"));
    const QImage icon = reader.read();
    if (icon.isNull())
        std::printf("Cannot load Logo.png: %s\n", qPrintable(reader.errorString()));
    else {
        // Every window carries it, the sign-in and the secondary windows too.
        QApplication::setWindowIcon(QPixmap::fromImage(icon));
        app.setWindowIcon(QPixmap::fromImage(icon));
    }
    app.show();
    const int status = application.exec();
    return status != 0 ? status : app.exitStatus();
}

} // namespace Main

int main(int argc, char **argv)
{
    return Main::run(argc, argv);
}

// Quorndale: password-protected lists of web applications, and links to them.
#include "app.h"

#include <QApplication>
#include <QImageReader>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

namespace Main {

namespace {

const char helpText[] = "Usage: quorndale [--help | --version]\n"
                        "\n"
                        "Keeps password-protected lists of web applications, and composes and opens\n"
                        "links to them. Works in the current folder: its list files are in the folder\n"
                        "AppFile there (made at sign-in when missing), and Logo.png there is the\n"
                        "window icon. The installed menu entry starts it in ~/.local/share/quorndale.\n"
                        "\n"
                        "  -h, --help     print this help and exit\n"
                        "  --version      print the version and exit\n"
                        "\n"
                        "See quorndale(1); quorndale-cli(1) works with list files on the command line.\n";

// What the command line asks for before any window: an exit status, or nothing to go on.
// Asked first, so that help and the version need no display and make no folder.
std::optional<int> answered(int argc, char **argv)
{
    if (argc < 2)
        return std::nullopt;
    const bool alone = argc == 2;
    if (alone && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return std::fputs(helpText, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 2;
    if (alone && std::strcmp(argv[1], "--version") == 0)
        return std::printf("quorndale %s\n", QUORNDALE_VERSION) > 0 && std::fflush(stdout) == 0 ? 0 : 2;
    return std::nullopt;
}

} // namespace

int run(int argc, char **argv)
{
    if (const std::optional<int> status = answered(argc, argv))
        return *status;
    // Past a file size limit a save fails with "file too large", which the window shows;
    // by default the signal would end the program with the change unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication application(argc, argv);
    // The toolkit took its own options (-platform, -style); anything left is a mistake.
    if (const QStringList left = QApplication::arguments().mid(1); !left.isEmpty()) {
        std::fprintf(stderr, "quorndale: unexpected arguments: %s\nUsage: quorndale [--help | --version]\n",
                     qPrintable(left.join(' ')));
        return 64;
    }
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

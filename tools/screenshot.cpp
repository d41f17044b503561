// Renders the main window and the Export File window with a sample list, and the main window
// with a filter set and a removal just made, for the README.
// Usage: quorndale-screenshot OUTPUT.png [SECOND.png]   (run in an empty folder holding Logo.png)
#include "app.h"
#include "encode.h"
#include "decode.h"
#include "widgets.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdio>

namespace {

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.png [SECOND.png]\n", argv[0]);
        return 64;
    }
    QDir().mkdir("AppFile");
    const Apps sample{
        {"printer01 web", "printer01/", {{"status", {"html", "php"}}, {"admin", {}}}},
        {"Build server", "ci.example.org", {{"job", {"log"}}, {"queue", {}}}},
        {"Wiki", "wiki.example.org/", {{"index", {"php"}}}},
        {"NAS", "nas.local:5000", {}},
    };
    if (auto error = Encode::writeout(sample, "AppFile/Apps.cfg", ListKey::encrypted(Encode::passdigest("demo")))) {
        std::fprintf(stderr, "%s\n", error->message.c_str());
        return 2;
    }
    App app(App::SignIn::Later);
    app.setWindowTitle("Quorndale");
    app.setWindowIcon(QIcon("Logo.png"));
    app.show();
    QTimer::singleShot(0, &app, [&] {
        Decode::Unlocked opened = Decode::unlock("AppFile/Apps.cfg", "demo");
        app.httpsbtn->setChecked(true);
        app.signIn({opened.key, std::get<Apps>(std::move(opened.opened.result)), "AppFile/Apps.cfg",
                    opened.opened.identity});
        app.alst->setCurrentRow(3);
        settle(300);
        app.olst->setCurrentRow(0);
        settle(300);
        app.oulst->setCurrentRow(1);
        app.portent->setText("8080");
        settle(300);
        app.exportfile();
        settle(100);
        const QPixmap main = app.grab();
        const QPixmap side = app.exportframe->grab();
        const int gap = 24;
        QPixmap shot(main.width() + gap + side.width(), std::max(main.height(), side.height()));
        shot.fill(QColor(0xe8, 0xe8, 0xe8));
        QPainter p(&shot);
        p.drawPixmap(0, 0, main);
        p.drawPixmap(main.width() + gap, 0, side);
        p.end();
        shot.save(QString::fromLocal8Bit(argv[1]));
        if (argc == 3) {
            // What a slip looks like: the filter narrows the list, a removal says how to undo it.
            app.exportframe->close();
            app.filterent->setText("example");
            settle(300);
            app.alst->setCurrentRow(0);
            settle(300);
            app.olst->setCurrentRow(1);
            settle(300);
            app.rmorgbtn->click();
            settle(300);
            app.grab().save(QString::fromLocal8Bit(argv[2]));
        }
        application.quit();
    });
    return application.exec();
}

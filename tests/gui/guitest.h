#pragma once
// Shared helpers for tests that drive the real windows on the offscreen platform.

#include "app.h"
#include "background.h"
#include "decode.h"
#include "encode.h"
#include "listboxes.h"
#include "listwindows.h"
#include "testprint.h"
#include "widgets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtWidgets>

#include <functional>
#include <memory>

namespace GuiTest {

// Waits until the work the windows hand to other threads has reported back: lists read,
// keys made, looks and saves done.
inline bool settle()
{
    return QTest::qWaitFor([] { return Background::pending == 0 && !ListDocument::anyBusy(); }, 10000);
}

// A fresh working directory with an empty list folder, made current for one test.
class WorkDir {
public:
    WorkDir() : previous_(QDir::currentPath())
    {
        QDir::setCurrent(dir_.path());
        QDir().mkdir(QStringLiteral("AppFile"));
    }
    ~WorkDir() { QDir::setCurrent(previous_); }
    QString path(const QString &name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    QString previous_;
};

// Two applications with paths and extensions, the windows' tests' usual list.
inline const Apps printers{
        {"alpha", "alpha.example/", {{"status", {"html", "php"}}, {"admin", {}}}},
        {"beta", "beta.example", {{"docs", {"pdf"}}}},
};

inline void writeList(const std::string &path, const Apps &apps, const std::string &password)
{
    QVERIFY(!Encode::writeout(apps, path, ListKey::encrypted(Encode::passdigest(password))));
}

inline OpenResult readList(const std::string &path, const std::string &password)
{
    settle();
    return Decode::fileopen(path, ListKey::encrypted(Encode::passdigest(password)));
}

// The records of an encrypted list file, or a failed check.
inline Apps listOnDisk(const std::string &path, const std::string &password)
{
    const OpenResult r = readList(path, password);
    if (const auto *apps = std::get_if<Apps>(&r))
        return *apps;
    qWarning("cannot read %s back", path.c_str());
    return {{"<unreadable>", "", {}}};
}

inline QByteArray bytesOnDisk(const QString &path)
{
    settle();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

inline QWidget *window(const QString &title) { return Widgets::findWindow(title); }

// The rows a list box shows, as they read.
inline QStringList rows(const QAbstractItemView *list)
{
    QStringList out;
    for (int row = 0; row < list->model()->rowCount(); ++row)
        out << list->model()->index(row, 0).data().toString();
    return out;
}

template <typename T = QAbstractButton>
T *button(QWidget *parent, const QString &text)
{
    for (T *b : parent->findChildren<T *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

inline QLabel *labelWithText(QWidget *parent, const QString &text)
{
    for (QLabel *l : parent->findChildren<QLabel *>())
        if (l->text() == text)
            return l;
    return nullptr;
}

template <typename T = QLineEdit>
T *named(QWidget *parent, const QString &accessibleName)
{
    for (T *w : parent->findChildren<T *>())
        if (w->accessibleName() == accessibleName)
            return w;
    return nullptr;
}

// Runs `action` once a window with this title shows, from whatever event loop is running then:
// the sign-in runs a nested loop that a test can only reach this way.
inline void whenShown(const QString &title, std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, title, action] {
        if (QWidget *w = window(title)) {
            timer->stop();
            timer->deleteLater();
            action(w);
        }
    });
    timer->start();
}

inline void submitSignIn(QWidget *login, const QString &fileName, const QString &password)
{
    login->findChild<QComboBox *>()->setEditText(fileName);
    named(login, QStringLiteral("Password"))->setText(password);
    button(login, QStringLiteral("Submit"))->click();
    settle();
}

// A main window handed the result of a sign-in to AppFile/<fileName> with the password, read
// as the sign-in reads it (the version read remembered, the records sorted); or, without
// `remembered`, as a window on a computer that remembers no version of the list.
inline std::unique_ptr<App> signedInApp(const QString &fileName, const QString &password, bool remembered = true)
{
    auto app = std::make_unique<App>(App::SignIn::Later);
    app->setUrlOpener([](const QString &, auto done) { done({}); });
    app->show();
    const std::string path = Widgets::listFilePath(fileName);
    Decode::Unlocked opened = remembered ? ListWindows::signInOpen(path, password.toStdString())
                                         : Decode::unlock(path, password.toStdString());
    app->httpsbtn->setChecked(true); // as the sign-in at start does
    if (auto *apps = std::get_if<Apps>(&opened.opened.result)) {
        OpenList::sortRecords(*apps);
        app->signIn({opened.key, std::move(*apps), path, opened.opened.identity});
    } else
        qWarning("cannot sign in to %s", path.c_str());
    return app;
}

// A main window signed in to a list file of these records, in a fresh working directory;
// it stands for the window: app->alst, *app.
struct SignedIn {
    WorkDir wd;
    std::unique_ptr<App> app;

    explicit SignedIn(const Apps &records, const QString &password = QStringLiteral("pw"),
                      const QString &file = QStringLiteral("Apps.cfg"))
    {
        writeList(Widgets::listFilePath(file), records, password.toStdString());
        app = signedInApp(file, password);
    }
    App *operator->() const { return app.get(); }
    App &operator*() const { return *app; }
    App *get() const { return app.get(); }
};

// The rows a list box shows highlighted.
inline QList<int> highlighted(const QAbstractItemView *list)
{
    QList<int> out;
    for (const QModelIndex &index : list->selectionModel()->selectedIndexes())
        out << index.row();
    return out;
}

// Makes a window the active one, as the window manager would: keys go to it from now on.
inline bool activate(QWidget *window)
{
    QApplication::setActiveWindow(window);
    return QTest::qWaitFor([window] { return window->isActiveWindow(); });
}

// The messages announced to screen readers while an instance lives.
class Announcements {
public:
    Announcements()
    {
        QObject::connect(&Widgets::Announcer::instance(), &Widgets::Announcer::announced, &context_,
                         [this](QLabel *label, const QString &text) {
                             heard_.append({label, text});
                         });
    }
    bool alerted(const QLabel *label, const QString &text) const
    {
        return heard_.contains(std::pair<const QLabel *, QString>{label, text});
    }

private:
    QObject context_;
    QList<std::pair<const QLabel *, QString>> heard_;
};

inline QAccessible::Role role(QObject *object) { return QAccessible::queryAccessibleInterface(object)->role(); }

// The centre of a row of a list box, scrolled into sight.
inline QPoint rowCentre(QAbstractItemView *list, int row)
{
    const QModelIndex index = list->model()->index(row, 0);
    list->scrollTo(index);
    return list->visualRect(index).center();
}

// Clicks a row of a list box and lets the poller see it.
inline void choose(QAbstractItemView *list, int row)
{
    QVERIFY(row >= 0 && row < list->model()->rowCount());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowCentre(list, row));
    QTest::qWait(300);
    // The poller takes the choice within its period; on a busy machine it may take longer. A
    // choice it doesn't take is the test's to find.
    if (const auto *app = qobject_cast<const App *>(list->window())) {
        [[maybe_unused]] const bool taken = QTest::qWaitFor([&] {
            if (list == app->alst)
                return app->lalst == app->alstmodel->record(row);
            return (list == app->olst ? app->lolst : app->loulst) == std::optional(row);
        });
    }
}

} // namespace GuiTest

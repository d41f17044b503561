// The lists known sealed: where they are remembered, what the core says of one found in
// another form, and when the list's owner remembers and forgets.
#include "decode.h"
#include "encode.h"
#include "openlist.h"
#include "sealed.h"
#include "sealedlists.h"
#include "statefolder.h"
#include "testprint.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace std::string_literals;

namespace {

const Apps records{{"alpha", "a.example", {{"status", {"html"}}}}};

// A sealed key at the least cost: these tests are about the memory, not the key.
ListKey cheapSealed(const std::string &password)
{
    Sealed::KeyHeader header = Sealed::freshHeader();
    header.params = {Sealed::minOpslimit, Sealed::minMemlimitKiB};
    auto derived = Sealed::derive(password, header);
    if (const auto *key = std::get_if<Sealed::KeyPtr>(&derived))
        return ListKey::sealed(*key);
    qFatal("cannot make a sealed key");
}

void writeBytes(const std::string &path, const std::string &bytes)
{
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes.data(), qint64(bytes.size())), qint64(bytes.size()));
}

std::string bytesOf(const std::string &path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<unreadable>";
}

mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Points the state folder somewhere else while it lives.
class StateHome {
public:
    explicit StateHome(const QByteArray &value) : before_(qgetenv("XDG_STATE_HOME"))
    {
        qputenv("XDG_STATE_HOME", value);
    }
    ~StateHome() { qputenv("XDG_STATE_HOME", before_); }

private:
    QByteArray before_;
};

} // namespace

Q_DECLARE_METATYPE(std::optional<SealedLists::Now>)

class TestKnownSealed : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    std::string path(const char *name) const { return dir_.filePath(name).toStdString(); }

private slots:
    // A folder only its owner may enter, files only their owner may read; a relative
    // XDG_STATE_HOME counts for nothing, as the specification has it.
    void stateFolder()
    {
        QTemporaryDir home;
        StateHome state(home.filePath("state").toLocal8Bit());
        QCOMPARE(std::get<std::string>(StateFolder::path()), home.filePath("state/quorndale").toStdString());
        QVERIFY(!StateFolder::update("notes", [](const auto &) { return std::optional<std::string>("one\n"); }));
        QCOMPARE(modeOf(home.filePath("state/quorndale")), mode_t(0700));
        QCOMPARE(modeOf(home.filePath("state/quorndale/notes")), mode_t(0600));
        QCOMPARE(std::get<std::optional<std::string>>(StateFolder::read("notes")), std::optional("one\n"s));
        QVERIFY(!std::get<std::optional<std::string>>(StateFolder::read("other")));
        // Told what it holds now; nothing given back leaves it as it is.
        std::optional<std::string> seen;
        QVERIFY(!StateFolder::update("notes", [&](const auto &now) {
            seen = now;
            return std::optional<std::string>();
        }));
        QCOMPARE(seen, std::optional("one\n"s));
        QCOMPARE(std::get<std::optional<std::string>>(StateFolder::read("notes")), std::optional("one\n"s));

        const QByteArray home_ = qgetenv("HOME");
        qputenv("HOME", home.path().toLocal8Bit());
        {
            StateHome relative("relative/state");
            QCOMPARE(std::get<std::string>(StateFolder::path()), home.filePath(".local/state/quorndale").toStdString());
        }
        qputenv("HOME", home_);

        // Something in the way is said, and nothing is written.
        QVERIFY(QDir().mkpath(home.filePath("blocked")));
        QVERIFY(QFile(home.filePath("blocked/quorndale")).open(QIODevice::WriteOnly));
        StateHome blocked(home.filePath("blocked").toLocal8Bit());
        const auto error = StateFolder::update("notes", [](const auto &) { return std::optional<std::string>("x"); });
        QVERIFY(error);
        QCOMPARE(error->message,
                 "Cannot use the folder " + home.filePath("blocked/quorndale").toStdString() + ": it is not a folder");
    }

    // What the core says of a list known sealed, by what its file is now.
    void downgrade_data()
    {
        using Now = SealedLists::Now;
        QTest::addColumn<std::string>("now"); // "<sealed>": as sealed; "<resealed>": sealed anew; "<gone>"
        QTest::addColumn<std::optional<Now>>("found");
        QTest::addColumn<std::string>("says");
        auto row = [](const char *name, const std::string &now, std::optional<Now> found, const std::string &says) {
            QTest::newRow(name) << now << found << says;
        };
        const std::string was = " was a sealed list when last opened here; it is ";
        row("sealed as it was", "<sealed>", {}, "");
        row("sealed anew, under another salt", "<resealed>", {}, "");
        row("removed", "<gone>", {}, "");
        row("emptied", "", Now::Empty, was + "now empty. It may have been replaced.");
        row("cut short in its first line", "Quorndale sealed li", Now::CutShort, was + "now cut short.");
        row("first line changed", "Quorndale sealed lisT v1\n and the rest", Now::Damaged, was + "now damaged.");
        row("encrypted", Encode::enc(Encode::plainform(records), Encode::passdigest("pw")), Now::OtherForm,
            was + "now in another form.");
        row("two hex digits", "41", Now::OtherForm, was + "now in another form.");
        row("plain", Encode::plainform(records), Now::OtherForm, was + "now in another form.");
    }

    void downgrade()
    {
        using Now = SealedLists::Now;
        QFETCH(std::string, now);
        QFETCH(std::optional<Now>, found);
        QFETCH(std::string, says);
        const std::string file = path("list.cfg");
        QVERIFY(!Encode::writeout(records, file, cheapSealed("pw")));
        // Before it is remembered, or with no state at all (first use), nothing is said.
        QTemporaryDir fresh;
        {
            StateHome nothing(fresh.path().toLocal8Bit());
            writeBytes(file, "");
            QVERIFY(!SealedLists::downgrade(file));
            QVERIFY(!SealedLists::unsealing(file, Form::Encrypted));
            QVERIFY(!Encode::writeout(records, file, cheapSealed("pw")));
        }
        QVERIFY(!QFileInfo::exists(fresh.filePath("quorndale")));
        QVERIFY(!SealedLists::remember(file, Decode::unlock(file, "pw").key));

        if (now == "<gone>")
            QVERIFY(QFile::remove(QString::fromStdString(file)));
        else if (now == "<resealed>")
            QVERIFY(!Encode::writeout(records, file, cheapSealed("other")));
        else if (now != "<sealed>")
            writeBytes(file, now);
        const std::string before = bytesOf(file);
        const std::optional<SealedLists::Downgrade> got = SealedLists::downgrade(file);
        QCOMPARE(got ? std::optional(got->now) : std::nullopt, found);
        if (got)
            QVERIFY2(got->message.starts_with(file + says), got->message.c_str());
        // Written in the encrypted form it would be weakened, whatever it is now; sealed, never.
        const std::optional<std::string> unsealing = SealedLists::unsealing(file, Form::Encrypted);
        QVERIFY(unsealing);
        QVERIFY(!SealedLists::unsealing(file, Form::Sealed));
        QCOMPARE(bytesOf(file), before); // looking changes nothing
    }

    // One entry per file, however it is named: relative, absolute, through a link.
    void oneNamePerFile()
    {
        const std::string file = path("named.cfg");
        QVERIFY(!Encode::writeout(records, file, cheapSealed("pw")));
        QVERIFY(QFile::link(QString::fromStdString(file), dir_.filePath("link.cfg")));
        QVERIFY(!SealedLists::remember(path("link.cfg"), Decode::unlock(file, "pw").key));
        writeBytes(file, "");
        QVERIFY(SealedLists::downgrade(file));
        const QString previous = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        const bool relative
                = SealedLists::downgrade("named.cfg").has_value() && SealedLists::downgrade("./named.cfg").has_value();
        QDir::setCurrent(previous);
        QVERIFY(relative);
        QVERIFY(!SealedLists::forget(path("link.cfg")));
        QVERIFY(!SealedLists::downgrade(file));
    }

    // The list's owner remembers a list it saves sealed, forgets one unsealed on purpose, and
    // a list taken in another form on the user's word goes on sealed.
    void ownerRemembersAndForgets()
    {
        const std::string file = path("owned.cfg");
        const ListKey encrypted = ListKey::encrypted(Encode::passdigest("pw"));
        QVERIFY(!Encode::writeout(records, file, encrypted));
        OpenList list(records, file, encrypted, std::get<FileIo::Identity>(FileIo::identify(file)));
        list.setKey({}, cheapSealed("pw"));
        writeBytes(file, ""); // someone empties it
        QCOMPARE(SealedLists::downgrade(file)->now, SealedLists::Now::Empty);

        // Taken on the user's word, under a sealed key made from the password typed.
        const Decode::Unlocked unlocked = Decode::unlock(file, "pw");
        QCOMPARE(unlocked.key.form(), Form::Encrypted);
        const EditResult taken = list.takeKey({}, unlocked.key, cheapSealed("pw"));
        QVERIFY2(!list.unsaved(), taken.message.c_str());
        QCOMPARE(Decode::markedForm(file), std::optional(Form::Sealed));
        QVERIFY(bytesOf(file).find(Encode::passdigest("pw").substr(0, 32)) == std::string::npos);
        QVERIFY(!SealedLists::downgrade(file));

        list.setKey({}, encrypted); // Set Password without strong encryption, confirmed
        QVERIFY(!list.unsaved());
        QVERIFY(!SealedLists::unsealing(file, Form::Encrypted));
        writeBytes(file, "");
        QVERIFY(!SealedLists::downgrade(file));
    }
};

QTEST_GUILESS_MAIN(TestKnownSealed)
#include "tst_knownsealed.moc"

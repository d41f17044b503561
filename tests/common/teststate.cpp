// Every test program keeps what the program remembers per user (the lists known sealed) in
// a folder of its own, removed when it ends: never in the real home, whoever runs it.
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>

namespace {

constexpr char marker[] = "QUORNDALE_TEST_STATE";

struct OwnStateFolder {
    std::optional<QTemporaryDir> dir;

    OwnStateFolder()
    {
        // A test program that runs itself again as a child (and may kill it) lends the
        // child its folder: the child's own would be left behind.
        if (qEnvironmentVariableIsSet(marker) && qgetenv(marker) == qgetenv("XDG_STATE_HOME"))
            return;
        dir.emplace(QDir::tempPath() + QStringLiteral("/quorndale-test-state-XXXXXX"));
        qputenv("XDG_STATE_HOME", dir->path().toLocal8Bit());
        qputenv(marker, dir->path().toLocal8Bit());
    }
};

const OwnStateFolder own;

} // namespace

#include "commands.h"

#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "link.h"
#include "password.h"
#include "records_csv.h"
#include "records_json.h"
#include "values.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace Cli {

std::string wrongForm(const std::string &file, Form form)
{
    switch (form) {
    case Form::Plain:
        return file + ": not a list file in the plain form";
    case Form::Encrypted:
        return file + ": wrong password, or not a list file in the encrypted form";
    case Form::Sealed:
        return file + ": wrong password, or the sealed list is damaged";
    }
    return file + ": wrong password";
}

std::variant<std::string, int> askPassword(bool confirm)
{
    auto password = readPassword(confirm);
    if (auto *error = std::get_if<PasswordError>(&password)) {
        complain(error->message);
        return Failed;
    }
    return std::get<std::string>(std::move(password));
}

bool printOut(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    complain(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

std::string inputName(const std::string &input) { return input == "-" ? "standard input" : input; }

namespace {

// The whole of standard input.
std::variant<std::string, int> readStdin()
{
    std::string text;
    try {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                complain("Cannot read standard input: " + FileIo::describe(errno));
                return Failed;
            }
            if (n == 0)
                return text;
            text.append(buffer, std::size_t(n));
        }
    } catch (const std::bad_alloc &) {
        complain("Cannot read standard input: not enough memory");
        return Failed;
    }
}

} // namespace

std::variant<std::string, int> readWhole(const std::string &input)
{
    if (input == "-")
        return readStdin();
    std::string text;
    try {
        const auto read = FileIo::readChunks(input, Decode::defaultChunkSize, [&](std::string_view chunk) {
            text.append(chunk);
            return true;
        });
        if (auto *error = std::get_if<ListError>(&read)) {
            complain(error->message);
            return Failed;
        }
    } catch (const std::bad_alloc &) {
        complain("Cannot read " + input + ": not enough memory");
        return Failed;
    }
    return text;
}

std::variant<Listed, int> readList(const Invocation &inv)
{
    Decode::Unlocked unlocked{{WrongForm{}, {}}, ListKey::plain()};
    if (inv.plain) {
        unlocked.opened = Decode::openfile(inv.file, ListKey::plain());
    } else {
        auto password = askPassword(false);
        if (auto *status = std::get_if<int>(&password))
            return *status;
        unlocked = Decode::unlock(inv.file, std::get<std::string>(password));
        wipe(std::get<std::string>(password));
    }
    OpenResult &result = unlocked.opened.result;
    if (std::holds_alternative<WrongForm>(result)) {
        complain(wrongForm(inv.file, unlocked.key.form()));
        return NotTaken;
    }
    if (auto *error = std::get_if<ListError>(&result)) {
        complain(error->message);
        return Failed;
    }
    return Listed{std::get<Apps>(std::move(result)), unlocked.key, unlocked.opened.identity};
}

namespace {

// Records in the plain form from a file or standard input. The empty text is the plain
// form of the empty list, so it reads as one, unlike in the window's import.
std::variant<Apps, int> readInput(const std::string &input)
{
    auto read = readWhole(input);
    if (auto *status = std::get_if<int>(&read))
        return *status;
    std::string &text = std::get<std::string>(read);
    if (text.empty())
        return Apps{};
    const std::string name = inputName(input);
    OpenResult result = Decode::textopen(std::move(text), ListKey::plain(), name);
    if (std::holds_alternative<WrongForm>(result)) {
        complain(name + ": not a list file in the plain form");
        return NotTaken;
    }
    if (auto *error = std::get_if<ListError>(&result)) {
        complain(error->message);
        return Failed;
    }
    return std::get<Apps>(std::move(result));
}

int show(const Invocation &inv)
{
    // The plain form made as the file is read, without the records: most of the time of
    // showing a large list went into fresh memory for records that were only printed.
    Decode::UnlockedPlainForm unlocked{WrongForm{}, ListKey::plain()};
    if (inv.plain) {
        unlocked.result = Decode::plainform(inv.file, ListKey::plain());
    } else {
        auto password = askPassword(false);
        if (auto *status = std::get_if<int>(&password))
            return *status;
        unlocked = Decode::unlockPlainform(inv.file, std::get<std::string>(password));
        wipe(std::get<std::string>(password));
    }
    if (std::holds_alternative<WrongForm>(unlocked.result)) {
        complain(wrongForm(inv.file, unlocked.key.form()));
        return NotTaken;
    }
    if (auto *error = std::get_if<ListError>(&unlocked.result)) {
        complain(error->message);
        return Failed;
    }
    try {
        return std::get<Decode::PlainForm>(unlocked.result).forEach(printOut) ? Done : Failed;
    } catch (const std::bad_alloc &) {
        complain("Cannot show " + inv.file + ": not enough memory");
        return Failed;
    }
}

int write(const Invocation &inv)
{
    if (!inv.plain && inv.input == "-" && !inputIsTerminal())
        return usageError("write: INPUT must be a file when the password comes from standard input");
    const auto apps = readInput(inv.input);
    if (auto *status = std::get_if<int>(&apps))
        return *status;
    ListKey key = ListKey::plain();
    if (!inv.plain) {
        auto password = askPassword(true);
        if (auto *status = std::get_if<int>(&password))
            return *status;
        key = ListKey::encrypted(Encode::passdigest(std::get<std::string>(password)));
        wipe(std::get<std::string>(password));
    }
    if (const std::optional<ListError> error = Encode::writeout(std::get<Apps>(apps), inv.file, key)) {
        complain(error->message);
        return Failed;
    }
    return Done;
}

// The link the main window shows for NAME, PATH and EXTENSION in FILE.
std::variant<std::string, int> composeLink(const Invocation &inv)
{
    const auto opened = readList(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    const Apps &apps = std::get<Listed>(opened).apps;

    const auto app = std::ranges::find(apps, inv.name, &AppRecord::name);
    if (app == apps.end()) {
        complain("no application \"" + inv.name + "\" in " + inv.file);
        return NotFound;
    }
    if (inv.path) {
        const auto entry = std::ranges::find(app->paths, *inv.path, &PathEntry::path);
        if (entry == app->paths.end()) {
            complain("application \"" + inv.name + "\" has no path \"" + *inv.path + "\"");
            return NotFound;
        }
        if (inv.extension && std::ranges::find(entry->extensions, *inv.extension) == entry->extensions.end()) {
            complain("path \"" + *inv.path + "\" of application \"" + inv.name + "\" has no extension \""
                     + *inv.extension + "\"");
            return NotFound;
        }
    }

    Link::Composed composed = Link::compose(inv.prefix, app->url, inv.port, inv.path, inv.extension);
    if (composed.portFailed) {
        // The window empties a port entry that doesn't read, and from its next poll on
        // shows the link without a port: that is the link it leaves on screen.
        complain("port \"" + inv.port + "\" is not a whole number; the link has no port");
        composed = Link::compose(inv.prefix, app->url, {}, inv.path, inv.extension);
    }
    return std::move(composed.link);
}

int link(const Invocation &inv)
{
    const auto composed = composeLink(inv);
    if (auto *status = std::get_if<int>(&composed))
        return *status;
    return printOut(std::get<std::string>(composed) + "\n") ? Done : Failed;
}

// Runs the desktop's opener on the link, with no shell, and waits for it: some openers
// hand the link over and end, others end when the browser does. The message when it failed.
std::optional<std::string> runOpener(const std::string &link)
{
    const char *const opener = "xdg-open";
    // The opener doesn't inherit this program's indifference to file-size limits.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    char *const argv[] = {const_cast<char *>(opener), const_cast<char *>(link.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, opener, nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return std::string("could not start ") + opener + ": " + FileIo::describe(error);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::string("lost sight of ") + opener + ": " + FileIo::describe(errno);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return std::nullopt;
    if (WIFEXITED(status))
        return std::string(opener) + " could not open the link (exit status " + std::to_string(WEXITSTATUS(status))
               + ")";
    return std::string(opener) + " ended by signal " + std::to_string(WTERMSIG(status)) + " ("
           + strsignal(WTERMSIG(status)) + ")";
}

int open(const Invocation &inv)
{
    const auto composed = composeLink(inv);
    if (auto *status = std::get_if<int>(&composed))
        return *status;
    const std::string &link = std::get<std::string>(composed);
    // The opener has no "--" to end its options.
    if (link.starts_with('-')) {
        complain("the link " + quote(link) + " begins with \"-\", which xdg-open would take for an option");
        return Failed;
    }
    if (const std::optional<std::string> failed = runOpener(link)) {
        complain(*failed);
        return Failed;
    }
    return Done;
}

int list(const Invocation &inv)
{
    const auto opened = readList(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    const QString text = QString::fromStdString(inv.text.value_or(std::string()));
    std::string out;
    for (const AppRecord &app : std::get<Listed>(opened).apps) {
        if (!text.isEmpty() && !QString::fromStdString(app.name).contains(text, Qt::CaseInsensitive)
            && !QString::fromStdString(app.url).contains(text, Qt::CaseInsensitive))
            continue;
        out += app.name + '\t' + app.url + '\n';
    }
    return printOut(out) ? Done : Failed;
}

int exportRecords(const Invocation &inv)
{
    const auto opened = readList(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    const Apps &apps = std::get<Listed>(opened).apps;
    return printOut(inv.format == Format::Json ? RecordsJson::write(apps) : RecordsCsv::write(apps)) ? Done : Failed;
}

} // namespace

void complain(std::string_view message)
{
    std::string line = "quorndale-cli: ";
    line.append(message);
    line.push_back('\n');
    std::fputs(line.c_str(), stderr);
}

int usageError(std::string_view message)
{
    complain(message);
    std::fputs(std::string(usageText).c_str(), stderr);
    std::fputs("Try \"quorndale-cli --help\" for more.\n", stderr);
    return BadUsage;
}

int run(const Invocation &inv)
{
    switch (inv.command) {
    case Command::Help:
        return printOut(helpText) ? Done : Failed;
    case Command::Show:
        return show(inv);
    case Command::Write:
        return write(inv);
    case Command::Link:
        return link(inv);
    case Command::Open:
        return open(inv);
    case Command::List:
        return list(inv);
    case Command::Add:
        return add(inv);
    case Command::Remove:
        return remove(inv);
    case Command::Export:
        return exportRecords(inv);
    case Command::Import:
        return import(inv);
    }
    return Failed;
}

} // namespace Cli

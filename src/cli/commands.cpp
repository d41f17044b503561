/*
 * Carries out a parsed command line: run hands each command to its function here, or to the edits
 * declared in the header. A list file is opened in a fixed order: first a list known as sealed but
 * not sealed now is refused unless accepted (replaced), then a missing or unreadable file is
 * reported before any password is asked, then the file is decoded and its key is remembered as
 * sealed. readList keeps the records for commands that use them, while openWithout lets show and
 * ls stream the file without holding records. Each failure is said once through complain and
 * becomes an exit status, so any variant that carries an int has already been reported. Typed
 * passwords are wiped once the key or the opened list has been made from them.
 */
#include "commands.h"

#include "decode.h"
#include "encode.h"
#include "fileio.h"
#include "filter.h"
#include "handover.h"
#include "layout.h"
#include "link.h"
#include "listfolder.h"
#include "openlist.h"
#include "password.h"
#include "records_csv.h"
#include "records_json.h"
#include "sealedlists.h"
#include "values.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

// The text comes from the form table's row for `form`, which is the form that was tried, not the
// one asked for.
std::string wrongForm(const std::string &file, Form form) { return file + ": " + std::string(rowOf(form).notTaken); }

// The prompt names the file unless `file` is empty; a PasswordError is reported here and turns
// into Failed.
std::variant<std::string, int> askPassword(bool confirm, const std::string &file)
{
    auto password = readPassword(confirm, file.empty() ? "Password: " : "Password for " + file + ": ");
    if (auto *error = std::get_if<PasswordError>(&password)) {
        complain(error->message);
        return Failed;
    }
    return std::get<std::string>(std::move(password));
}

// Succeeds only when every byte was written and the flush worked; otherwise the message uses errno
// as left by fwrite or fflush.
bool printOut(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
        return true;
    complain(std::string("cannot write to standard output: ") + std::strerror(errno));
    return false;
}

// "-" means standard input on the command line, so messages name it that way instead of printing a
// dash.
std::string inputName(const std::string &input) { return input == "-" ? "standard input" : input; }

namespace {

// The whole of standard input.
std::variant<std::string, int> readStdin()
{
    std::string text;
    try {
        // A 64 KiB buffer on the stack is reused for every read; the text grows by as many bytes
        // as each read gave.
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = FileIo::readSome(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0) {
                complain("Cannot read standard input: " + FileIo::describe(errno));
                return Failed;
            }
            // A read of zero bytes is end of input, so an empty input gives the empty string, not
            // an error.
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

// Only a regular file gets the reserve below; if identify fails, reading still goes ahead and
// readChunks reports its own error.
std::variant<std::string, int> readWhole(const std::string &input)
{
    if (input == "-")
        return readStdin();
    std::string text;
    try {
        // Room for all of it at once: no copies as the text grows, and a file larger than
        // memory fails before it is read.
        if (const auto now = FileIo::identify(input); const auto *id = std::get_if<FileIo::Identity>(&now))
            text.reserve(std::size_t(id->size));
        // The callback returns true after each chunk so that reading goes on to the end of the
        // file.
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

// There are three outcomes: no downgrade gives false; a downgrade with --accept-unsealed gives
// true, which readList turns into sealAgain; a downgrade without that flag is reported and gives
// Failed.
std::variant<bool, int> replaced(const Invocation &inv, const std::string &file)
{
    const std::optional<SealedLists::Downgrade> downgrade = SealedLists::downgrade(file);
    if (!downgrade || inv.acceptUnsealed)
        return downgrade.has_value();
    complain(downgrade->message
             + " Nothing was done with it; --accept-unsealed takes it anyway, and an edit seals it again.");
    return Failed;
}

// Failing to remember the file only produces a note, so the command still ends with its own
// status.
void rememberSealed(const std::string &file, const ListKey &key)
{
    if (const std::optional<ListError> error = SealedLists::remember(file, key))
        complain("note: " + file + " is not remembered as sealed: " + error->message);
}

// Forms without a password are opened with the plain key and no password. WrongForm becomes
// NotTaken and ListError becomes Failed; only a successful open is remembered as sealed.
std::variant<Listed, int> openList(const std::string &file, Form form, std::string_view password)
{
    Decode::Unlocked unlocked = rowOf(form).password
            ? Decode::unlock(file, password)
            : Decode::Unlocked{Decode::openfile(file, ListKey::plain()), ListKey::plain(), {}};
    OpenResult &result = unlocked.opened.result;
    if (std::holds_alternative<WrongForm>(result)) {
        complain(wrongForm(file, unlocked.key.form()));
        return NotTaken;
    }
    if (auto *error = std::get_if<ListError>(&result)) {
        complain(error->message);
        return Failed;
    }
    rememberSealed(file, unlocked.key);
    return Listed{std::get<Apps>(std::move(result)), unlocked.key, unlocked.opened.identity};
}

// std::nullopt means the file can be identified and exists; a missing file is described with
// ENOENT's text, the same as a failed open would give.
std::optional<int> unreadable(const std::string &file)
{
    const auto now = FileIo::identify(file);
    if (const auto *error = std::get_if<ListError>(&now)) {
        complain(error->message);
        return Failed;
    }
    if (std::holds_alternative<FileIo::Missing>(now)) {
        complain("Cannot read " + file + ": " + FileIo::describe(ENOENT));
        return Failed;
    }
    return std::nullopt;
}

// Both "no new key needed" (resealKey gives nothing) and a new key put in `listed.key` give
// std::nullopt; only an error gives a status.
std::optional<int> reseal(Listed &listed, std::string_view password)
{
    auto made = SealedLists::resealKey(listed.key, password);
    if (!made)
        return std::nullopt;
    if (auto *error = std::get_if<ListError>(&*made)) {
        complain(error->message);
        return Failed;
    }
    listed.key = std::get<ListKey>(std::move(*made));
    return std::nullopt;
}

std::variant<Listed, int> readList(const Invocation &inv, bool sealAgain)
{
    const auto taken = replaced(inv, inv.file);
    if (const int *status = std::get_if<int>(&taken))
        return *status;
    // Taken on the user's word: an edit saves it sealed again, under the password typed.
    sealAgain = sealAgain && std::get<bool>(taken);
    if (!rowOf(inv.form).password)
        return openList(inv.file, inv.form, {});
    // Said first: nobody types a password for a file that can't be read.
    if (const std::optional<int> status = unreadable(inv.file))
        return *status;
    auto password = askPassword(false, inv.file);
    if (auto *status = std::get_if<int>(&password))
        return *status;
    // The password stays alive after the open so that reseal can make the sealed key from the same
    // text.
    auto listed = openList(inv.file, inv.form, std::get<std::string>(password));
    if (auto *opened = std::get_if<Listed>(&listed); opened && sealAgain)
        if (const std::optional<int> failed = reseal(*opened, std::get<std::string>(password)))
            listed = *failed;
    // Both outcomes of the open reach this wipe; the only early returns come before a password
    // exists.
    wipe(std::get<std::string>(password));
    return listed;
}

// The lambda captures `file` by value, so the note still works after the caller's string is gone.
std::function<void()> waitingNote(const std::string &file)
{
    return [file] { complain("waiting for another program that is saving a list of the folder of " + file); };
}

int lockStayedBusy(const std::string &file)
{
    complain(FileIo::FolderLock::stayedBusyError(file, Encode::lockPatience).message);
    return Failed;
}

// Copies are compared by device and inode, so a path in `except` written another way still
// matches. An `except` path that can't be stat'ed is dropped, and a copy that can't be stat'ed is
// always warned about.
void warnConflictCopies(const std::string &file, const std::vector<std::string> &except)
{
    std::vector<struct stat> skipped;
    for (const std::string &path : except)
        if (struct stat st{}; ::stat(path.c_str(), &st) == 0)
            skipped.push_back(st);
    for (const std::string &copy : ListFolder::conflictCopies(file)) {
        struct stat st {};
        if (::stat(copy.c_str(), &st) == 0 && std::any_of(skipped.begin(), skipped.end(), [&](const struct stat &s) {
                return s.st_dev == st.st_dev && s.st_ino == st.st_ino;
            }))
            continue;
        // shellWord quotes both paths so the suggested command can be pasted into a shell as it
        // stands.
        complain("a sync tool left " + copy + " beside " + file + ", a conflict copy with changes made elsewhere; "
                 + "take them in with: quorndale-cli merge " + shellWord(file) + " " + shellWord(copy));
    }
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
    // The text is moved into the decoder and opened with the plain key; `name` is what its
    // messages use for the input.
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

// Opens inv.file for a command that doesn't keep its records, as readList opens it for one
// that does: `plain()` reads a file in the plain form, `unlock(password)` one opened with a
// password, each giving the outcome and the key of the file's form.
template <typename Plain, typename Unlock>
auto openWithout(const Invocation &inv, const Plain &plain, const Unlock &unlock)
        -> std::variant<decltype(plain()), int>
{
    // The bool from replaced is dropped: these commands never save, so there is no next save to
    // seal again.
    if (const auto taken = replaced(inv, inv.file); const int *status = std::get_if<int>(&taken))
        return *status;
    // This is filled by exactly one of the two branches below before it is used.
    std::optional<decltype(plain())> unlocked;
    if (!rowOf(inv.form).password) {
        unlocked = plain();
    } else {
        if (const std::optional<int> status = unreadable(inv.file))
            return *status;
        auto password = askPassword(false, inv.file);
        if (auto *status = std::get_if<int>(&password))
            return *status;
        // The password is wiped as soon as unlock returns, before the result is looked at, so no
        // early return below leaves it in memory.
        unlocked = unlock(std::string_view(std::get<std::string>(password)));
        wipe(std::get<std::string>(password));
    }
    // These are the same checks and messages as in openList, applied to whichever result type
    // `plain` and `unlock` give.
    if (std::holds_alternative<WrongForm>(unlocked->result)) {
        complain(wrongForm(inv.file, unlocked->key.form()));
        return NotTaken;
    }
    if (auto *error = std::get_if<ListError>(&unlocked->result)) {
        complain(error->message);
        return Failed;
    }
    rememberSealed(inv.file, unlocked->key);
    return std::move(*unlocked);
}

int show(const Invocation &inv)
{
    // On a terminal the text is escaped as a whole, so that no control sequence can be
    // cut between two pieces; speed is for pipes and files.
    if (::isatty(STDOUT_FILENO) == 1) {
        // This is the full readList path, including its checks and password prompt, with no
        // resealing.
        const auto apps = readList(inv);
        if (auto *status = std::get_if<int>(&apps))
            return *status;
        return printOut(forOutput(Encode::plainform(std::get<Listed>(apps).apps))) ? Done : Failed;
    }
    // The plain form made as the file is read, without the records: most of the time of
    // showing a large list went into fresh memory for records that were only printed.
    auto opened = openWithout(
            inv,
            [&] {
                return Decode::UnlockedPlainForm{Decode::plainform(inv.file, ListKey::plain()), ListKey::plain()};
            },
            [&](std::string_view password) { return Decode::unlockPlainform(inv.file, password); });
    if (const int *status = std::get_if<int>(&opened))
        return *status;
    try {
        // openWithout returns only after ruling out WrongForm and ListError, so the PlainForm is
        // taken directly; each piece goes to printOut as it comes.
        return std::get<Decode::PlainForm>(std::get<Decode::UnlockedPlainForm>(opened).result).forEach(printOut)
                ? Done
                : Failed;
    } catch (const std::bad_alloc &) {
        complain("Cannot show " + inv.file + ": not enough memory");
        return Failed;
    }
}

int write(const Invocation &inv)
{
    // A non-terminal standard input is where the password would be read from, so INPUT can't come
    // from it too.
    if (rowOf(inv.form).password && inv.input == "-" && !inputIsTerminal())
        return usageError("write: INPUT must be a file when the password comes from standard input");
    // The input is read and decoded before the seal check and the password prompt, so malformed
    // input writes nothing and asks nothing.
    const auto read = readInput(inv.input);
    if (auto *status = std::get_if<int>(&read))
        return *status;
    const Apps &apps = std::get<Apps>(read);
    // A sealed list is not weakened unasked, as the window's Set Password asks first.
    if (const std::optional<std::string> unsealing = SealedLists::unsealing(inv.file, inv.form);
        unsealing && !inv.unseal) {
        complain(*unsealing + " write would save it in the " + std::string(rowOf(inv.form).name)
                 + "; --sealed keeps it sealed, --unseal writes it so anyway. Nothing was written.");
        return Failed;
    }
    // Conflict copies matter only when the file already exists; a missing file or one that can't
    // be identified gets no warning.
    if (std::holds_alternative<FileIo::Identity>(FileIo::identify(inv.file)))
        warnConflictCopies(inv.file);
    ListKey key = ListKey::plain();
    if (rowOf(inv.form).password) {
        // A save that would be refused is reported before the password is typed, not after.
        if (const std::optional<ListError> refused = FileIo::cannotSave(inv.file)) {
            complain(refused->message);
            return Failed;
        }
        auto password = askPassword(true, inv.file);
        if (auto *status = std::get_if<int>(&password))
            return *status;
        auto made = makeKey(inv.form, std::get<std::string>(password));
        // The wipe comes before makeKey's result is checked, so the error path doesn't leave the
        // password in memory.
        wipe(std::get<std::string>(password));
        if (auto *error = std::get_if<ListError>(&made)) {
            complain(error->message);
            return Failed;
        }
        key = std::get<ListKey>(std::move(made));
    }
    if (const std::optional<ListError> error = Encode::writeout(apps, inv.file, key, waitingNote(inv.file))) {
        complain(error->message);
        return Failed;
    }
    rememberSealed(inv.file, key);
    // Forgetting the seal happens only under --unseal, and a failure to forget is just a note
    // after a successful write.
    if (const std::optional<ListError> error = inv.unseal ? SealedLists::forget(inv.file) : std::nullopt)
        complain("note: " + inv.file + " is still remembered as sealed: " + error->message);
    // This note is given only for an empty list in a password form whose row says the empty list
    // does not keep a password.
    if (apps.empty() && rowOf(key.form()).password && !rowOf(key.form()).emptyListKeepsPassword)
        complain("note: " + inv.file + " holds the empty list, so it is empty and carries no password until the "
                 + "list's first change; --sealed keeps the password");
    return Done;
}

// The link the main window shows for NAME, PATH and EXTENSION in FILE.
std::variant<std::string, int> composeLink(const Invocation &inv)
{
    const auto opened = readList(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    const Apps &apps = std::get<Listed>(opened).apps;
    // find looks up NAME, then PATH and EXTENSION when given; a NotFound result becomes NotInList,
    // separate from read failures.
    const auto found = find(apps, inv.file, inv.name, inv.path, inv.extension);
    if (auto *missing = std::get_if<NotFound>(&found)) {
        complain(missing->message);
        return NotInList;
    }
    // A Selection's app index is set whenever find succeeds, so it is dereferenced without a
    // check.
    const AppRecord &app = apps[std::size_t(*std::get<Selection>(found).app)];
    // The port was checked with the command line: it is blank or a whole number.
    return Link::compose(inv.prefix, app.url(), inv.port, inv.path, inv.extension).link;
}

int link(const Invocation &inv)
{
    const auto composed = composeLink(inv);
    if (auto *status = std::get_if<int>(&composed))
        return *status;
    // Controls are escaped so that the link prints as one line that can't steer the terminal.
    return printOut(Layout::escapeControls(std::get<std::string>(composed)) + "\n") ? Done : Failed;
}

// Hands the link to the opener and looks for its failure for a moment; an opener still
// running then has the link, and may run as long as the browser: it is let go.
int open(const Invocation &inv)
{
    const auto composed = composeLink(inv);
    if (auto *status = std::get_if<int>(&composed))
        return *status;
    const std::string &link = std::get<std::string>(composed);
    // The refusal check runs before any process starts, so a refused link never reaches the
    // opener.
    if (const std::optional<std::string> refused = Link::refusal(link)) {
        complain("the link " + Layout::quote(link) + " is not opened: " + *refused);
        return Failed;
    }
    auto started = Handover::start(Handover::opener, link);
    if (auto *error = std::get_if<std::string>(&started)) {
        complain(*error);
        return Failed;
    }
    Handover::Child &child = std::get<Handover::Child>(started);
    // The child is polled every 10 ms until Handover::grace has passed: an exit inside that time
    // decides the status, and a child still running after it counts as Done and is left running.
    const auto until = std::chrono::steady_clock::now() + Handover::grace;
    for (;;) {
        const auto state = Handover::poll(child);
        if (const auto *exited = std::get_if<Handover::Exited>(&state)) {
            if (Handover::succeeded(*exited))
                return Done;
            // Without a scheme the opener takes the link for a file name.
            complain("the link " + Layout::quote(link) + " was not opened: " + Handover::failure(*exited)
                     + (Link::namesScheme(link) ? "" : "; it has no scheme: add --scheme https or --scheme http"));
            return Failed;
        }
        if (const auto *lost = std::get_if<Handover::Lost>(&state)) {
            complain(lost->message);
            return Failed;
        }
        if (std::chrono::steady_clock::now() >= until)
            return Done;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The lines of ls, made as the records are read, without keeping them.
class Lines : public Decode::RecordVisitor {
public:
    // Without TEXT the filter is built from the empty string; ls then ends Done whatever the
    // filter matched.
    explicit Lines(const std::optional<std::string> &text) : filter_(QString::fromUtf8(text.value_or(std::string()))) {}
    void start() override
    {
        // start clears everything, so lines from any earlier start are dropped and only one pass
        // ends up in the text.
        text_.clear();
        records_ = 0;
        any_ = false;
    }
    void record(const AppRecord &app) override
    {
        // Every record is counted, matched or not, so the size estimate in expect is per record
        // read.
        ++records_;
        if (!filter_.matches(app))
            return;
        any_ = true;
        Layout::appendEscaped(text_, app.name());
        text_ += '\t';
        Layout::appendEscaped(text_, app.url());
        text_ += '\n';
    }
    // Room for the lines of all of them, as long as those so far: no copy as the text grows,
    // and room never written costs no memory.
    void expect(std::size_t records) override
    {
        // The zero check avoids dividing by zero before the first record. Example: 200 bytes after
        // 4 records and expect(100) reserves 200 / 4 * 100 + 200 = 5200 bytes; integer division
        // rounds the average down.
        if (records_ != 0)
            text_.reserve(text_.size() / records_ * records + text_.size());
    }
    const std::string &text() const { return text_; }
    bool any() const { return any_; }

private:
    const Filter filter_;
    std::string text_;
    std::size_t records_ = 0;
    bool any_ = false;
};

int list(const Invocation &inv)
{
    Lines lines(inv.text);
    const auto opened = openWithout(
            inv,
            [&] {
                return Decode::UnlockedVisit{Decode::visitfile(inv.file, ListKey::plain(), lines), ListKey::plain()};
            },
            [&](std::string_view password) { return Decode::unlockVisit(inv.file, password, lines); });
    if (const int *status = std::get_if<int>(&opened))
        return *status;
    // Everything is printed at once only after the whole file has been visited, so a read error
    // prints no lines.
    if (!printOut(lines.text()))
        return Failed;
    // NoMatch comes only when TEXT was given and no record matched; it has the same value as
    // NotTaken, 1.
    return lines.any() || !inv.text ? Done : NoMatch;
}

int exportRecords(const Invocation &inv)
{
    const auto opened = readList(inv);
    if (auto *status = std::get_if<int>(&opened))
        return *status;
    const Apps &apps = std::get<Listed>(opened).apps;
    // Any format other than Json is written as CSV.
    return printOut(forOutput(inv.format == Format::Json ? RecordsJson::write(apps) : RecordsCsv::write(apps)))
            ? Done
            : Failed;
}

} // namespace

void complain(std::string_view message)
{
    // The message is escaped before the newline is added, so each complaint stays a single line on
    // standard error.
    const std::string line = "quorndale-cli: " + Layout::escapeControls(message) + "\n";
    std::fputs(line.c_str(), stderr);
}

int usageError(std::string_view message)
{
    complain(message);
    std::fputs("Try 'quorndale-cli --help' for more information.\n", stderr);
    // BadUsage is 64, kept apart from the 0 to 4 used for outcomes.
    return BadUsage;
}

int run(const Invocation &inv)
{
    switch (inv.command) {
    case Command::Help:
        return printOut(helpText) ? Done : Failed;
    case Command::Version:
        // QUORNDALE_VERSION is a string macro joined to the literals at compile time.
        return printOut("quorndale-cli " QUORNDALE_VERSION "\n") ? Done : Failed;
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
    case Command::Merge:
        return merge(inv);
    }
    // This is reached only for a Command value that no case handles.
    return Failed;
}

} // namespace Cli

#pragma once
// Reading list files in each form.

#include "fileio.h"
#include "form.h"
#include "memoryfile.h"
#include "records.h"
#include "sealed.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Decode {

// How much of a file is read at a time; tests make it small so that pieces end inside digests.
inline constexpr std::size_t defaultChunkSize = std::size_t{128} << 10;

// A list file as read: the outcome, and what the file was when it was read (meaningful
// with records; a read that stops early at a wrong key doesn't learn it).
struct Opened {
    OpenResult result;
    FileIo::Identity identity;
};

// Reads a list file in the form `key` is for: the records, WrongForm when the file can't be
// taken in that form (a wrong password, or another form), or an error naming the file and
// the fault. Only regular files are read. The encrypted and sealed forms are read piece by
// piece and never held whole; the read stops at the first piece that can't be the form
// under `key`. A file replaced while it is read (as sync tools and other copies of the
// program replace it) is read again, a few times before the read gives up.
Opened openfile(const std::string &filename, const ListKey &key, std::size_t chunkSize = defaultChunkSize);

inline OpenResult fileopen(const std::string &filename, const ListKey &key) { return openfile(filename, key).result; }

// The same, for text already in memory; `name` only labels error messages.
OpenResult textopen(std::string text, const ListKey &key, const std::string &name);

// The records of a list in the plain form, held until the whole file has been read.
using PlainFormResult = std::variant<PlainForm, WrongForm, ListError>;

// What Encode::plainform gives for the records that openfile reads (or the outcome openfile
// gives instead), made as the file is read without holding the records: printing a large
// list takes little more memory than its plain text.
PlainFormResult plainform(const std::string &filename, const ListKey &key, std::size_t chunkSize = defaultChunkSize);

// The same, for text already in memory, as textopen reads it.
PlainFormResult textplainform(std::string text, const ListKey &key, const std::string &name);

// Takes the records of a list one at a time, as they are read, without keeping them.
class RecordVisitor {
public:
    virtual ~RecordVisitor() = default;
    // The read starts, or starts again from the first record: the file was replaced while
    // it was read.
    virtual void start() {}
    virtual void record(const AppRecord &app) = 0;
    // The list holds about this many records in all, as far as its start tells.
    virtual void expect(std::size_t) {}
};

// How many records went to the visitor, or the outcome openfile gives instead. Only a count
// says that the records visited were the whole list.
using VisitResult = std::variant<std::size_t, WrongForm, ListError>;

// openfile handing each record to `visitor` and letting it go: reading a large list to say
// something of each record takes little more memory than one record.
VisitResult visitfile(const std::string &filename, const ListKey &key, RecordVisitor &visitor);

// What a file is that no password opens in the encrypted form (it holds something other
// than hex digits) and that is not sealed: a list in the plain form, as an export is, or no
// list file at all.
enum class Unopenable { PlainList, NoList };

// A list file opened with a typed password: the outcome, and the key that reads and writes
// the file in its own form (the sealed form when the file is sealed, else the encrypted
// form under the password's digest; the plain key when nothing could be read).
struct Unlocked {
    Opened opened;
    ListKey key;
    // With WrongForm: set when no password could have opened the file.
    std::optional<Unopenable> unopenable;
};

// Opens a list file with a password. Only what the file's form needs is made from the
// password: the digest for a file that is not sealed, the sealed key for a sealed one.
// Deriving a sealed file's key takes a noticeable moment by design: a window calls this off
// its own thread. A file that starts as a sealed file cut short or changed is damaged (an
// error), never a wrong password.
Unlocked unlock(const std::string &filename, std::string_view password);

// plainform for a list file opened with a password, as unlock opens it: the outcome and the
// key of the file's form.
struct UnlockedPlainForm {
    PlainFormResult result;
    ListKey key;
};
UnlockedPlainForm unlockPlainform(const std::string &filename, std::string_view password);

// visitfile for a list file opened with a password, as unlock opens it: the outcome and the
// key of the file's form.
struct UnlockedVisit {
    VisitResult result;
    ListKey key;
};
UnlockedVisit unlockVisit(const std::string &filename, std::string_view password, RecordVisitor &visitor);

// Opens a file to import: the plain form under any password, else the password's form.
// Takes as long as unlock.
Unlocked importopen(const std::string &filename, std::string_view password);

// The form a file's first bytes say it is in: Sealed when they say so, else nothing (the
// plain and the encrypted form carry no mark).
std::optional<Form> markedForm(const std::string &filename);

// What a file's first bytes say of it (Sealed::markOf); None when it can't be read.
Sealed::Mark markOf(const std::string &filename);

// The plain text hidden in an encrypted text, or nothing when the digest doesn't fit.
std::optional<std::string> dec(std::string_view passtry, std::string_view file);

// The records of a plain text, or the error that stops the read.
std::variant<Apps, ListError> appparse(std::string_view file);

// The record of one block laid out exactly as the writer lays it out, with values the
// general rules give back unchanged, read in one pass; nothing for any other block, which
// the general parser then reads. `block` runs from "[App]" to the end of "[/App]".
std::optional<AppRecord> writerLayoutRecord(std::string_view block);

// Trims tabs, line feeds and blanks the way stored values expect: only while the text holds
// a tab, and at most one character at each end per pass.
std::string_view removewhitespace(std::string_view string);

} // namespace Decode

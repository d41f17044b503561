#include "decode.h"

#include "blocks.h"
#include "encode.h"
#include "hexform.h"
#include "layout.h"
#include "listfolder.h"
#include "sealed.h"
#include "utf8.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Decode {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// CR LF and a lone CR become LF, in place.
void normaliseLineEnds(std::string &text)
{
    if (text.find('\r') == npos)
        return;
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            text[out++] = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            text[out++] = text[i];
        }
    }
    text.resize(out);
}

// The same for a text that arrives in pieces: a CR at the end of one piece swallows the LF
// at the start of the next. A piece without CR, as nearly every one is, is taken as it is.
class LineEnds {
public:
    std::string_view apply(std::string_view piece)
    {
        if (!afterCr_ && piece.find('\r') == npos)
            return piece;
        out_.clear();
        for (char c : piece) {
            if (afterCr_ && c == '\n') {
                afterCr_ = false;
                continue;
            }
            afterCr_ = c == '\r';
            out_.push_back(afterCr_ ? '\n' : c);
        }
        return out_;
    }

private:
    std::string out_;
    bool afterCr_ = false;
};

ListError notUtf8(const std::string &name, std::size_t offset)
{
    return ListError{name + " is not UTF-8 text (invalid byte at offset " + std::to_string(offset) + ")"};
}

// How a read ended: every record went to the sink, or why the file is not taken.
struct Whole {};
using Outcome = std::variant<Whole, WrongForm, ListError>;

// The records of a text in one form as its sink gives them, or why there are none.
template <typename Sink>
using ResultOf = std::variant<decltype(std::declval<Sink &>().take()), WrongForm, ListError>;

template <typename Sink>
ResultOf<Sink> resultOf(Outcome outcome, Sink &sink)
{
    if (auto *error = std::get_if<ListError>(&outcome))
        return std::move(*error);
    if (std::holds_alternative<WrongForm>(outcome))
        return WrongForm{};
    return sink.take();
}

// A reader's error, with the file's name in front.
Outcome named(const std::string &name, std::optional<ListError> error)
{
    if (error)
        return ListError{name + ": " + error->message};
    return Whole{};
}

// Turns a file's bytes, as they arrive, into records in one form.
class FormReader {
public:
    virtual ~FormReader() = default;
    // Takes the next piece of the file; false once the outcome is settled.
    virtual bool feed(std::string_view piece) = 0;
    // The outcome once the file has ended, or once feed has said false.
    virtual Outcome finish(bool ended) = 0;
};

// git leaves a file it could not merge with its conflict markers in it, a line that starts
// "<<<<<<< " first; from the first line on when the conflict starts there, as it always does
// in the encrypted form's one line. The writer starts no line so.
constexpr std::string_view conflictLine = "\n<<<<<<< ";
constexpr std::string_view conflictMarker = conflictLine.substr(1);

ListError conflictMarked(const std::string &name)
{
    return ListError{name + " holds git's conflict markers: git could not merge it as a list. Merge it with "
                     + "quorndale-cli's merge driver, or take one side with git checkout --ours or --theirs"};
}

// Once the first records are in, the size of the whole text tells about how many there are:
// a little more than the bytes so far per record, for the record cut at this point and for
// records of other sizes further on.
class Expectation {
public:
    // `size` is the whole text's size as far as known (0: not known).
    explicit Expectation(std::size_t size) : size_(size) {}

    void update(std::size_t offset, std::size_t records, RecordSink &sink)
    {
        constexpr std::size_t enough = 8;
        if (done_ || records < enough || size_ <= offset)
            return;
        done_ = true;
        const double perRecord = double(offset) / double(records + 1);
        sink.expect(std::size_t(double(size_) / perRecord * 1.125) + 1);
    }

private:
    std::size_t size_;
    bool done_ = false;
};

// The plain form, read as its pieces arrive: checked as UTF-8, its line ends made LF, and
// each record block taken as soon as it is complete, so that the text is never held whole.
// What makes the whole text no list (a byte that isn't UTF-8, git's conflict markers, no
// "App" anywhere) outweighs the records read before it, in that order, as it always did.
class PlainReader : public FormReader {
public:
    PlainReader(const std::string &name, std::size_t size, RecordSink &sink)
        : name_(name), sink_(sink), expected_(size), records_(sink)
    {
        // Room for the whole file up front makes one larger than memory fail at once, not
        // after hours of reading. Only its start is ever written, so it costs no memory.
        text_.reserve(size);
    }

    bool feed(std::string_view piece) override
    {
        if (!checker_.feed(piece))
            return false;
        const std::string_view text = lineEnds_.apply(piece);
        look(text);
        offset_ += piece.size();
        if (conflict_)
            return true; // only the UTF-8 check still counts
        if (text_.empty()) {
            // Nothing held over: the records are taken from the piece itself, and only the
            // block it cuts is kept.
            text_.assign(text.substr(records_.take(text)));
        } else {
            text_.append(text);
            text_.erase(0, records_.take(text_));
        }
        expected_.update(offset_, records_.count(), sink_);
        return true;
    }

    Outcome finish(bool ended) override
    {
        if (checker_.broken() || (ended && !checker_.finish()))
            return notUtf8(name_, checker_.invalidAt());
        if (conflict_)
            return conflictMarked(name_);
        if (!sawApp_)
            return WrongForm{};
        return named(name_, records_.finish(text_));
    }

private:
    // Looks for the conflict marker at a line's start and for "App", also where a piece ends
    // inside them: the last bytes of the text before stand in front of the piece.
    void look(std::string_view text)
    {
        constexpr std::size_t keep = conflictLine.size() - 1;
        std::string seam = edge_;
        seam.append(text.substr(0, keep));
        // memmem skips ahead where find stops at every line end.
        conflict_ = conflict_ || seam.find(conflictLine) != npos
                || ::memmem(text.data(), text.size(), conflictLine.data(), conflictLine.size()) != nullptr;
        sawApp_ = sawApp_ || seam.find("App") != npos || text.find("App") != npos;
        edge_ = seam.substr(seam.size() - std::min(seam.size(), keep));
        if (text.size() > keep)
            edge_ = std::string(text.substr(text.size() - keep));
    }

    const std::string &name_;
    RecordSink &sink_;
    Expectation expected_;
    Utf8::Checker checker_;
    LineEnds lineEnds_;
    // The text so far ends here; a line starts at the text's start.
    std::string edge_ = "\n";
    bool conflict_ = false;
    bool sawApp_ = false;
    std::size_t offset_ = 0; // bytes of the file read so far
    std::string text_;       // plain text not yet taken into records
    RecordReader records_;
};

// A file in the encrypted form, read as its pieces arrive: the plain bytes and the records
// are made as they come, so neither the file nor the plain text is held whole, and a wrong
// key stops the read at the first piece that can't be.
class EncryptedReader : public FormReader {
public:
    // `size` is the file's size as far as known (0: not known).
    EncryptedReader(std::string_view key, const std::string &name, std::size_t size, RecordSink &sink)
        : name_(name), sink_(sink), expected_(size), unhex_(key), records_(sink)
    {
        // With a key of ASCII characters other than CR and LF (a digest always is one), a
        // byte that isn't ASCII, a CR or an LF can't be part of the encrypted form, and the
        // file is UTF-8 up to the first failure. Other keys need every byte checked and
        // every line end turned into LF before the key is looked for.
        for (char c : key)
            if (static_cast<unsigned char>(c) >= 0x80 || c == '\r' || c == '\n')
                everyByte_ = true;
    }

    bool feed(std::string_view piece) override
    {
        if (wrong_) {
            // Only here to finish the character that the failing piece ended in.
            return checker_.feed(piece) && checker_.cut();
        }
        if (everyByte_ && !checker_.feed(piece))
            return false;
        if (!unhex_.feed(everyByte_ ? lineEnds_.apply(piece) : piece)) {
            // The bytes up to this piece were ASCII: a byte that isn't UTF-8 in this piece
            // is the file's first, which the error names as it always did.
            wrong_ = true;
            if (!everyByte_) {
                checker_ = Utf8::Checker(offset_);
                if (!checker_.feed(piece))
                    return false;
            }
            return checker_.cut();
        }
        offset_ += piece.size();
        unhex_.drop(records_.take(unhex_.text().substr(0, unhex_.ready())));
        expected_.update(offset_, records_.count(), sink_);
        return true;
    }

    Outcome finish(bool ended) override
    {
        if (checker_.broken() || (ended && !checker_.finish()))
            return notUtf8(name_, checker_.invalidAt());
        if (wrong_ || !unhex_.finish())
            return WrongForm{};
        return named(name_, records_.finish(unhex_.text().substr(0, unhex_.ready())));
    }

private:
    const std::string &name_;
    RecordSink &sink_;
    Expectation expected_;
    bool everyByte_ = false;
    bool wrong_ = false;
    std::size_t offset_ = 0; // bytes of the file decoded so far
    Utf8::Checker checker_;
    LineEnds lineEnds_;
    Unhex unhex_;
    RecordReader records_;
};

// A file in the sealed form: each piece is authenticated and decrypted as it completes, its
// plain bytes checked as UTF-8 and taken into records, so nothing is held whole and nothing
// unauthenticated is ever parsed.
class SealedReader : public FormReader {
public:
    SealedReader(const Sealed::KeyPtr &key, const std::string &name, RecordSink &sink)
        : name_(name), unsealer_(key, name), records_(sink)
    {
    }

    bool feed(std::string_view piece) override { return unsealer_.feed(piece, plain_); }

    Outcome finish(bool ended) override
    {
        // The records taken so far count only once the whole file checked out. Text that
        // isn't UTF-8 stops the read, but only in pieces that checked out.
        auto [outcome, message] = unsealer_.finish(ended, plain_);
        if (checker_.broken())
            return ListError{name_ + " holds text that is not UTF-8 (at offset " + std::to_string(checker_.invalidAt())
                             + ")"};
        switch (outcome) {
        case Sealed::Unsealer::Outcome::WrongKey:
            return WrongForm{};
        case Sealed::Unsealer::Outcome::Damaged:
            return ListError{message};
        case Sealed::Unsealer::Outcome::Whole:
            break;
        }
        if (!checker_.finish())
            return ListError{name_ + " holds text that is not UTF-8 (at its end)"};
        return named(name_, records_.finish(text_));
    }

private:
    const std::string &name_;
    Sealed::Unsealer unsealer_;
    Utf8::Checker checker_;
    std::string text_; // plain text not yet taken into records
    RecordReader records_;
    const std::function<bool(std::string_view)> plain_ = [this](std::string_view plain) {
        if (!checker_.feed(plain))
            return false;
        text_.append(plain);
        text_.erase(0, records_.take(std::string_view(text_).substr(0, text_.size() - checker_.heldLength())));
        return true;
    };
};

// `size` is the file's size as far as known (0: not known).
std::unique_ptr<FormReader> readerFor(const ListKey &key, const std::string &name, std::size_t size, RecordSink &sink)
{
    switch (key.form()) {
    case Form::Plain:
        return std::make_unique<PlainReader>(name, size, sink);
    case Form::Encrypted:
        return std::make_unique<EncryptedReader>(key.digest(), name, size, sink);
    case Form::Sealed:
        return std::make_unique<SealedReader>(key.sealedKey(), name, sink);
    }
    return nullptr;
}

// How often a file replaced while it is read is read again.
constexpr int readAttempts = 5;

// The first bytes of a file, enough to tell its marked form. Every read looks here first,
// so a list that a sync tool is replacing right now is waited for here.
std::variant<std::string, ListError> startOf(const std::string &filename)
{
    ListFolder::awaitList(filename);
    std::string start;
    const auto read = FileIo::readChunks(filename, Sealed::headerSize, [&](std::string_view chunk) {
        start.append(chunk);
        return start.size() < Sealed::headerSize;
    });
    if (const auto *error = std::get_if<ListError>(&read))
        return *error;
    return start;
}

template <typename Sink>
ResultOf<Sink> readText(std::string text, const ListKey &key, const std::string &name)
{
    Sink sink;
    // A marked file says its form: in another form it is simply not that form.
    if (const std::optional<Form> marked = ::markedForm(text); marked && *marked != key.form())
        return WrongForm{};
    if (text.starts_with(conflictMarker))
        return conflictMarked(name);
    switch (key.form()) {
    case Form::Plain:
        break;
    case Form::Encrypted: {
        // The file's text as fileopen reads it.
        const std::size_t bad = Utf8::firstInvalid(text);
        if (bad != npos)
            return notUtf8(name, bad);
        normaliseLineEnds(text);
        break;
    }
    case Form::Sealed:
        break;
    }
    // The same reader as for files, in pieces of the same size; the plain form in one, which
    // it then reads where it is.
    const std::unique_ptr<FormReader> reader = readerFor(key, name, text.size(), sink);
    const std::size_t pieceSize = key.form() == Form::Plain ? text.size() : defaultChunkSize;
    for (std::string_view rest = text; !rest.empty();) {
        const std::string_view piece = rest.substr(0, pieceSize);
        rest.remove_prefix(piece.size());
        if (!reader->feed(piece))
            return resultOf(reader->finish(false), sink);
    }
    return resultOf(reader->finish(true), sink);
}

// A list file as read into a sink of type Sink, and what the file was when read.
template <typename Sink>
struct Got {
    ResultOf<Sink> result;
    FileIo::Identity identity;
};

// `made` are what a sink is made of; each read of the file gets a new sink.
template <typename Sink, typename... Made>
Got<Sink> readFile(const std::string &filename, const ListKey &key, std::size_t chunkSize, Made &...made)
{
    ListFolder::awaitList(filename);
    if (const auto start = startOf(filename); const auto *bytes = std::get_if<std::string>(&start)) {
        // A marked file says its form: in another form it is simply not that form.
        if (const std::optional<Form> marked = ::markedForm(*bytes); marked && *marked != key.form())
            return {WrongForm{}, {}};
        if (bytes->starts_with(conflictMarker))
            return {conflictMarked(filename), {}};
    }
    try {
        // A whole read of a file that was replaced meanwhile: what it held was consistent,
        // but the name holds something newer now.
        std::optional<Got<Sink>> whole;
        for (int attempt = 0; attempt < readAttempts; ++attempt) {
            std::size_t size = 0;
            if (const auto now = FileIo::identify(filename); const auto *id = std::get_if<FileIo::Identity>(&now))
                size = std::size_t(id->size);
            Sink sink(made...);
            const std::unique_ptr<FormReader> reader = readerFor(key, filename, size, sink);
            auto read = FileIo::readChunks(filename, chunkSize,
                                           [&](std::string_view chunk) { return reader->feed(chunk); });
            if (auto *error = std::get_if<ListError>(&read))
                return {std::move(*error), {}};
            if (std::holds_alternative<FileIo::Changed>(read))
                continue;
            if (std::holds_alternative<FileIo::Stopped>(read))
                return {resultOf(reader->finish(false), sink), {}};
            const FileIo::Read &done = std::get<FileIo::Read>(read);
            Got<Sink> got{resultOf(reader->finish(true), sink), done.identity};
            if (!done.replaced)
                return got;
            whole = std::move(got);
        }
        if (whole)
            return std::move(*whole);
        return {ListError{"Cannot read " + filename + ": it kept changing while it was read; try again"}, {}};
    } catch (const std::bad_alloc &) {
        return {ListError{"Cannot read " + filename + ": not enough memory"}, {}};
    }
}

// unlock, reading into a sink of type Sink: what was read, and the key of the file's form.
template <typename Sink>
struct UnlockedInto {
    Got<Sink> got;
    ListKey key;
    std::optional<Unopenable> unopenable;
};

// Whether the first piece of a file holds a byte that is not a hex digit, which no copy of
// a digest is either: then no password opens it in the encrypted form. A look at the first
// piece alone keeps a wrong password on a large list cheap; a file that is hex there and
// not further on is taken for a wrong password, as before. Nothing when it can't be read.
std::optional<bool> startsWithNonHex(const std::string &filename)
{
    bool found = false;
    const auto read = FileIo::readChunks(filename, defaultChunkSize, [&](std::string_view chunk) {
        found = std::any_of(chunk.begin(), chunk.end(),
                            [](char c) { return !std::isxdigit(static_cast<unsigned char>(c)); });
        return false;
    });
    if (std::holds_alternative<ListError>(read) || std::holds_alternative<FileIo::Changed>(read))
        return std::nullopt;
    return found;
}

// What a file is that the encrypted form did not open, when no password could have.
std::optional<Unopenable> unopenableFile(const std::string &filename)
{
    if (startsWithNonHex(filename) != true)
        return std::nullopt;
    if (std::holds_alternative<Apps>(openfile(filename, ListKey::plain()).result))
        return Unopenable::PlainList;
    return Unopenable::NoList;
}

template <typename Sink, typename... Made>
UnlockedInto<Sink> unlockInto(const std::string &filename, std::string_view password, Made &...made)
{
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const auto start = startOf(filename);
        if (const auto *error = std::get_if<ListError>(&start))
            return {{*error, {}}, ListKey::plain(), {}};
        const std::string &bytes = std::get<std::string>(start);
        const Sealed::Mark mark = Sealed::markOf(bytes, bytes.size() < Sealed::headerSize);
        if (mark == Sealed::Mark::CutShort || mark == Sealed::Mark::Altered)
            return {{Sealed::damaged(mark, filename), {}}, ListKey::plain(), {}};
        if (mark == Sealed::Mark::None) {
            // The digest only for a file that may be in the encrypted form.
            const ListKey encrypted = ListKey::encrypted(Encode::passdigest(password));
            Got<Sink> got = readFile<Sink>(filename, encrypted, defaultChunkSize, made...);
            std::optional<Unopenable> unopenable;
            if (std::holds_alternative<WrongForm>(got.result))
                unopenable = unopenableFile(filename);
            return {std::move(got), encrypted, unopenable};
        }
        const auto header = Sealed::readKeyHeader(bytes, filename);
        if (const auto *error = std::get_if<ListError>(&header))
            return {{*error, {}}, ListKey::plain(), {}};
        auto derived = Sealed::derive(password, std::get<Sealed::KeyHeader>(header));
        if (auto *error = std::get_if<ListError>(&derived))
            return {{std::move(*error), {}}, ListKey::plain(), {}};
        const ListKey sealed = ListKey::sealed(std::get<Sealed::KeyPtr>(std::move(derived)));
        Got<Sink> got = readFile<Sink>(filename, sealed, defaultChunkSize, made...);
        if (!std::holds_alternative<WrongForm>(got.result))
            return {std::move(got), sealed, {}};
        // A wrong password, unless the file was sealed anew, under another salt, meanwhile.
        const auto now = startOf(filename);
        const auto *nowBytes = std::get_if<std::string>(&now);
        if (!nowBytes || !Sealed::isSealed(*nowBytes))
            return {std::move(got), sealed, {}};
        const auto nowHeader = Sealed::readKeyHeader(*nowBytes, filename);
        const auto *same = std::get_if<Sealed::KeyHeader>(&nowHeader);
        if (!same || *same == std::get<Sealed::KeyHeader>(header))
            return {std::move(got), sealed, {}};
    }
    return {{ListError{"Cannot read " + filename + ": it kept changing while it was read; try again"}, {}},
            ListKey::plain(),
            {}};
}

} // namespace

std::string_view removewhitespace(std::string_view string) { return Parsing::removewhitespace(string); }

OpenResult textopen(std::string text, const ListKey &key, const std::string &name)
{
    return readText<AppsSink>(std::move(text), key, name);
}

Opened openfile(const std::string &filename, const ListKey &key, std::size_t chunkSize)
{
    Got<AppsSink> got = readFile<AppsSink>(filename, key, chunkSize);
    return {std::move(got.result), got.identity};
}

PlainFormResult plainform(const std::string &filename, const ListKey &key, std::size_t chunkSize)
{
    return readFile<PlainFormSink>(filename, key, chunkSize).result;
}

PlainFormResult textplainform(std::string text, const ListKey &key, const std::string &name)
{
    return readText<PlainFormSink>(std::move(text), key, name);
}

VisitResult visitfile(const std::string &filename, const ListKey &key, RecordVisitor &visitor)
{
    return readFile<VisitSink>(filename, key, defaultChunkSize, visitor).result;
}

UnlockedVisit unlockVisit(const std::string &filename, std::string_view password, RecordVisitor &visitor)
{
    auto [got, key, unopenable] = unlockInto<VisitSink>(filename, password, visitor);
    return {std::move(got.result), std::move(key)};
}

Sealed::Mark markOf(const std::string &filename)
{
    const auto start = startOf(filename);
    const auto *bytes = std::get_if<std::string>(&start);
    return bytes ? Sealed::markOf(*bytes, bytes->size() < Sealed::headerSize) : Sealed::Mark::None;
}

std::optional<Form> markedForm(const std::string &filename)
{
    const auto start = startOf(filename);
    const auto *bytes = std::get_if<std::string>(&start);
    return bytes ? ::markedForm(*bytes) : std::nullopt;
}

Unlocked unlock(const std::string &filename, std::string_view password)
{
    auto [got, key, unopenable] = unlockInto<AppsSink>(filename, password);
    return {{std::move(got.result), got.identity}, std::move(key), unopenable};
}

UnlockedPlainForm unlockPlainform(const std::string &filename, std::string_view password)
{
    auto [got, key, unopenable] = unlockInto<PlainFormSink>(filename, password);
    return {std::move(got.result), std::move(key)};
}

Unlocked importopen(const std::string &filename, std::string_view password)
{
    // A sealed file, or one damaged, is no plain text: it goes straight to its password,
    // which says what it is.
    if (markOf(filename) != Sealed::Mark::None)
        return unlock(filename, password);
    Opened plain = openfile(filename, ListKey::plain());
    if (!std::holds_alternative<WrongForm>(plain.result))
        return {std::move(plain), ListKey::plain(), {}};
    return unlock(filename, password);
}

} // namespace Decode

/*
 * Stores each AppRecord as one reference-counted heap block holding the text of all its values
 * plus uint32 end offsets, so copying a record only bumps a count. A Builder collects values in
 * order (the fields first, then each path followed by its extensions), and build() lays them out
 * in a single allocation. Edits never touch an existing block: each with/without method replays
 * the record through rebuilt into a fresh Builder, changing one thing, and returns a new record.
 * AppValue holds the same data as owned strings, and the conversions both ways go through the
 * Builder.
 */
#include "records.h"

#include <cstring>
#include <limits>
#include <new>

// The one allocation of a record: this header with where each field ends, the text of all
// values one after the other, then where the other values end and which value each path
// starts at (and one past the last). A record's fields come first, in the first bytes.
struct AppRecord::Block {
    // Number of AppRecord handles sharing this block; the last one to let go destroys and frees
    // it.
    std::atomic<std::uint32_t> refs;
    // Count of all values, fields included, so values - Fields::count of them are paths and
    // extensions.
    std::uint32_t values;
    std::uint32_t paths;
    // Length of the text, which fixes where the uint32 tail begins.
    std::uint32_t bytes;
    std::uint32_t fieldEnds[Fields::count];

    char *text() { return reinterpret_cast<char *>(this + 1); }
    static std::size_t tailAt(std::size_t bytes)
    {
        // Rounds up to the alignment of uint32_t; with a 40-byte header, 7 text bytes and
        // alignment 4, (47 + 3) & ~3 gives 48.
        return (sizeof(Block) + bytes + alignof(std::uint32_t) - 1) & ~(alignof(std::uint32_t) - 1);
    }
    std::uint32_t *pathEnds()
    {
        return reinterpret_cast<std::uint32_t *>(reinterpret_cast<char *>(this) + tailAt(bytes));
    }
    // The path starts come right after the ends of the non-field values.
    std::uint32_t *starts() { return pathEnds() + (values - Fields::count); }

    static std::size_t sizeFor(std::size_t values, std::size_t paths, std::size_t bytes)
    {
        // The extra uint32 is the sentinel start one past the last path, so each path's values run
        // from starts[p] to starts[p + 1].
        return tailAt(bytes) + sizeof(std::uint32_t) * (values - Fields::count + paths + 1);
    }
};

namespace {

// Every offset is stored as uint32, so the text may never grow past this.
constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();

// Every record's fields come first: the paths start after them.
const std::uint32_t noPaths[1] = {std::uint32_t(Fields::count)};
// All ends are zero, so every field of a record without a block reads as empty from the text "".
const std::uint32_t emptyEnds[Fields::count] = {};

} // namespace

std::vector<PathEntry> Records::Paths::toVector() const
{
    std::vector<PathEntry> out;
    out.reserve(size());
    for (const PathRef p : *this)
        out.push_back(p.value());
    return out;
}

AppRecord::AppRecord(const std::array<std::string_view, Fields::count> &fields, const std::vector<PathEntry> &paths)
{
    Builder b;
    for (std::string_view f : fields)
        b.field(f);
    for (const PathEntry &p : paths) {
        b.path(p.path);
        for (const std::string &e : p.extensions)
            b.extension(e);
    }
    *this = b.build();
}

namespace {

std::array<std::string_view, Fields::count> nameAndUrl(std::string_view name, std::string_view url)
{
    std::array<std::string_view, Fields::count> fields{};
    fields[Fields::name] = name;
    fields[Fields::url] = url;
    return fields;
}

} // namespace

AppRecord::AppRecord(std::string_view name, std::string_view url, const std::vector<PathEntry> &paths)
    : AppRecord(nameAndUrl(name, url), paths)
{
}

namespace {

std::array<std::string_view, Fields::count> viewsOf(const std::array<std::string, Fields::count> &fields)
{
    std::array<std::string_view, Fields::count> views;
    for (std::size_t i = 0; i < Fields::count; ++i)
        views[i] = fields[i];
    return views;
}

} // namespace

AppRecord::AppRecord(const AppValue &value) : AppRecord(viewsOf(value.fields), value.paths) {}

AppValue::AppValue(const AppRecord &record) : paths(record.paths().toVector())
{
    for (std::size_t i = 0; i < Fields::count; ++i)
        fields[i] = record.field(i);
}

AppValue::AppValue(std::string name, std::string url, std::vector<PathEntry> paths) : paths(std::move(paths))
{
    fields[Fields::name] = std::move(name);
    fields[Fields::url] = std::move(url);
}

AppValues toValues(const Apps &apps) { return AppValues(apps.begin(), apps.end()); }

Apps toRecords(const AppValues &values)
{
    Apps apps;
    apps.reserve(values.size());
    for (const AppValue &v : values)
        apps.emplace_back(v);
    return apps;
}

AppRecord::AppRecord(const AppRecord &other) noexcept : block_(other.block_)
{
    if (block_)
        block_->refs.fetch_add(1, std::memory_order_relaxed);
}

AppRecord &AppRecord::operator=(const AppRecord &other) noexcept
{
    // Copy and swap: the old block goes into copy and is released by its destructor.
    AppRecord copy(other);
    std::swap(block_, copy.block_);
    return *this;
}

AppRecord &AppRecord::operator=(AppRecord &&other) noexcept
{
    // The old block moves into other and is released when other dies.
    std::swap(block_, other.block_);
    return *this;
}

AppRecord::~AppRecord()
{
    // acq_rel makes the last holder see every write made before the other handles let go; raw
    // operator delete matches the raw operator new in build().
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
}

Records::Values AppRecord::values() const
{
    // A record with no block still answers reads, using the static empty ends and empty text.
    if (!block_)
        return {emptyEnds, nullptr, ""};
    return {block_->fieldEnds, block_->pathEnds(), block_->text()};
}

std::string_view AppRecord::field(std::size_t i) const { return values()[i]; }

AppRecord::Paths AppRecord::paths() const
{
    // noPaths holds only the sentinel Fields::count, so an empty path list still has a valid end.
    return Paths({values(), block_ ? block_->starts() : noPaths, block_ ? block_->paths : 0});
}

std::size_t AppRecord::bytes() const
{
    return block_ ? Block::sizeFor(block_->values, block_->paths, block_->bytes) : 0;
}

namespace {

// Copies a record value by value into a builder, with `change` deciding about each path
// entry: it may add what it likes before the entry and say whether to copy it.
template <typename Change>
AppRecord rebuilt(const AppRecord &record, std::size_t field, std::string_view fieldValue, Change change)
{
    AppRecord::Builder b;
    for (std::size_t i = 0; i < Fields::count; ++i)
        b.field(i == field ? fieldValue : record.field(i));
    const AppRecord::Paths paths = record.paths();
    // The loop runs once past the last path with a null pointer, so change can still add an entry
    // after all existing ones.
    for (std::size_t p = 0; p <= paths.size(); ++p)
        change(b, p, p < paths.size() ? &paths : nullptr);
    return b.build();
}

void copyPath(AppRecord::Builder &b, PathRef entry)
{
    b.path(entry.path);
    for (std::string_view e : entry.extensions)
        b.extension(e);
}

void addPath(AppRecord::Builder &b, const PathEntry &entry)
{
    b.path(entry.path);
    for (const std::string &e : entry.extensions)
        b.extension(e);
}

} // namespace

AppRecord AppRecord::withField(std::size_t i, std::string_view value) const
{
    return rebuilt(*this, i, value, [](Builder &b, std::size_t p, const Paths *paths) {
        if (paths)
            copyPath(b, (*paths)[p]);
    });
}

AppRecord AppRecord::withPath(std::size_t at, const PathEntry &entry) const
{
    // An index past the end appends: with 3 paths and at = 10, where is 3 and the entry is added
    // on the final call, when paths is null.
    const std::size_t where = std::min(at, paths().size());
    return rebuilt(*this, Fields::count, {}, [&](Builder &b, std::size_t p, const Paths *paths) {
        if (p == where)
            addPath(b, entry);
        if (paths)
            copyPath(b, (*paths)[p]);
    });
}

AppRecord AppRecord::withoutPath(std::size_t at) const
{
    // An at that matches no entry copies every path unchanged.
    return rebuilt(*this, Fields::count, {}, [&](Builder &b, std::size_t p, const Paths *paths) {
        if (paths && p != at)
            copyPath(b, (*paths)[p]);
    });
}

AppRecord AppRecord::withExtension(std::size_t path, std::size_t at, std::string_view extension) const
{
    return rebuilt(*this, Fields::count, {}, [&](Builder &b, std::size_t p, const Paths *paths) {
        if (!paths)
            return;
        const PathRef entry = (*paths)[p];
        if (p != path) {
            copyPath(b, entry);
            return;
        }
        b.path(entry.path);
        // As with paths, an index past the end puts the extension last.
        const std::size_t where = std::min(at, entry.extensions.size());
        for (std::size_t e = 0; e <= entry.extensions.size(); ++e) {
            if (e == where)
                b.extension(extension);
            if (e < entry.extensions.size())
                b.extension(entry.extensions[e]);
        }
    });
}

AppRecord AppRecord::withoutExtension(std::size_t path, std::size_t at) const
{
    return rebuilt(*this, Fields::count, {}, [&](Builder &b, std::size_t p, const Paths *paths) {
        if (!paths)
            return;
        const PathRef entry = (*paths)[p];
        // Every path is kept; only the one extension at (path, at) is skipped, and out-of-range
        // indices drop nothing.
        b.path(entry.path);
        for (std::size_t e = 0; e < entry.extensions.size(); ++e)
            if (p != path || e != at)
                b.extension(entry.extensions[e]);
    });
}

bool operator==(const AppRecord &a, const AppRecord &b)
{
    // Handles sharing one block are equal without reading any text.
    if (a.block_ == b.block_)
        return true;
    // Values in the same places with the same text are the same record: where they end says
    // all about its shape.
    const AppRecord::Paths pa = a.paths();
    const AppRecord::Paths pb = b.paths();
    if (pa.size() != pb.size())
        return false;
    // A record without a block counts as having just the fields, matching emptyEnds.
    const std::size_t values = a.block_ ? a.block_->values : Fields::count;
    if (values != (b.block_ ? b.block_->values : Fields::count))
        return false;
    const Records::Values va = a.values();
    const Records::Values vb = b.values();
    for (std::size_t i = 0; i < values; ++i)
        if (va.end(i) != vb.end(i))
            return false;
    // Equal ends mean equal text lengths, so comparing the starts (sentinel included) and then the
    // bytes up to the last end settles it.
    return std::equal(pa.starts(), pa.starts() + pa.size() + 1, pb.starts())
            && std::memcmp(va.text, vb.text, va.end(values - 1)) == 0;
}

std::strong_ordering operator<=>(const AppRecord &a, const AppRecord &b)
{
    // Records order by their fields in table order first, then by their paths lexicographically.
    for (std::size_t i = 0; i < Fields::count; ++i)
        if (const auto c = a.field(i) <=> b.field(i); c != 0)
            return c;
    const AppRecord::Paths pa = a.paths();
    const AppRecord::Paths pb = b.paths();
    return std::lexicographical_compare_three_way(pa.begin(), pa.end(), pb.begin(), pb.end());
}

void AppRecord::Builder::value(std::string_view text)
{
    // Written as a subtraction so the check itself can't wrap; text_ never exceeds most, so most -
    // text_.size() is never negative.
    if (text.size() > most - text_.size())
        throw std::bad_alloc();
    text_.append(text);
    ends_.push_back(std::uint32_t(text_.size()));
}

void AppRecord::Builder::field(std::string_view value) { this->value(value); }

void AppRecord::Builder::path(std::string_view path)
{
    // The fields not given yet are empty.
    while (ends_.size() < Fields::count)
        value({});
    starts_.push_back(std::uint32_t(ends_.size()));
    value(path);
}

void AppRecord::Builder::extension(std::string_view extension) { value(extension); }

AppRecord AppRecord::Builder::build()
{
    // A builder that got fewer fields than Fields::count still yields a full set of empty fields.
    while (ends_.size() < Fields::count)
        value({});
    AppRecord made;
    // With no paths and no text there is nothing to store, so the record keeps no block and reads
    // through the static empty arrays.
    if (!starts_.empty() || !text_.empty()) {
        void *room = ::operator new(Block::sizeFor(ends_.size(), starts_.size(), text_.size()));
        auto *block = new (room)
                Block{{1}, std::uint32_t(ends_.size()), std::uint32_t(starts_.size()), std::uint32_t(text_.size()), {}};
        std::copy(ends_.begin(), ends_.begin() + Fields::count, block->fieldEnds);
        std::copy(ends_.begin() + Fields::count, ends_.end(), block->pathEnds());
        std::copy(starts_.begin(), starts_.end(), block->starts());
        // The sentinel equals the total number of values, ending the last path's extensions.
        block->starts()[starts_.size()] = std::uint32_t(ends_.size());
        std::copy(text_.begin(), text_.end(), block->text());
        made = AppRecord(block);
    }
    // The builder is emptied so the same one can build the next record.
    clear();
    return made;
}

void AppRecord::Builder::clear()
{
    text_.clear();
    ends_.clear();
    starts_.clear();
}

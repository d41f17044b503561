#pragma once
// The record model of a list file. Text is UTF-8, so that comparing bytes compares code
// points.
//
// A record keeps all its text, and where each value starts, in one block of memory that its
// copies share and nobody changes: a large list costs little more than its text, a copy of
// a list (what a save works from while the window goes on) costs a pointer a record, and
// copies may go to other threads. A change makes a new record.

#include "fields.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A path entry as a value of its own: what an add or an import gives, and what a removal
// keeps for undoing.
struct PathEntry {
    std::string path;
    std::vector<std::string> extensions;

    friend bool operator==(const PathEntry &, const PathEntry &) = default;
    friend auto operator<=>(const PathEntry &, const PathEntry &) = default;
};

namespace Records {

// Where a record's values end in its text; value 0 starts at 0. The fields' ends are kept
// apart from the others, before the text, so that a pass over names and URLs reads the
// start of each record only.
struct Values {
    const std::uint32_t *fieldEnds = nullptr;
    const std::uint32_t *pathEnds = nullptr; // of the values after the fields
    const char *text = nullptr;

    std::uint32_t end(std::size_t i) const { return i < Fields::count ? fieldEnds[i] : pathEnds[i - Fields::count]; }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint32_t b = i ? end(i - 1) : 0;
        return {text + b, end(i) - b};
    }
};

// A run of values of a record, as a range of texts: the extensions of a path.
class Texts {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        iterator() = default;
        iterator(Values values, std::size_t at) : values_(values), at_(at) {}
        std::string_view operator*() const { return values_[at_]; }
        std::string_view operator[](difference_type n) const { return values_[std::size_t(difference_type(at_) + n)]; }
        iterator &operator++() { return ++at_, *this; }
        iterator operator++(int) { return {values_, at_++}; }
        iterator &operator--() { return --at_, *this; }
        iterator operator--(int) { return {values_, at_--}; }
        iterator &operator+=(difference_type n) { return at_ = std::size_t(difference_type(at_) + n), *this; }
        iterator &operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator i, difference_type n) { return i += n; }
        friend iterator operator+(difference_type n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const iterator &a, const iterator &b)
        {
            return difference_type(a.at_) - difference_type(b.at_);
        }
        friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }
        friend auto operator<=>(const iterator &a, const iterator &b) { return a.at_ <=> b.at_; }

    private:
        Values values_;
        std::size_t at_ = 0;
    };

    Texts() = default;
    Texts(Values values, std::size_t first, std::size_t count) : values_(values), first_(first), count_(count) {}

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::string_view operator[](std::size_t i) const { return values_[first_ + i]; }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[count_ - 1]; }
    iterator begin() const { return {values_, first_}; }
    iterator end() const { return {values_, first_ + count_}; }

    std::vector<std::string> toVector() const { return {begin(), end()}; }

    friend bool operator==(const Texts &a, const Texts &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend bool operator==(const Texts &a, const std::vector<std::string> &b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
    friend std::strong_ordering operator<=>(const Texts &a, const Texts &b)
    {
        return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    Values values_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

} // namespace Records

// A path entry as a record holds it.
struct PathRef {
    std::string_view path;
    Records::Texts extensions;

    PathEntry value() const { return {std::string(path), extensions.toVector()}; }

    friend bool operator==(const PathRef &a, const PathRef &b)
    {
        return a.path == b.path && a.extensions == b.extensions;
    }
    friend bool operator==(const PathRef &a, const PathEntry &b)
    {
        return a.path == b.path && a.extensions == b.extensions;
    }
    friend std::strong_ordering operator<=>(const PathRef &a, const PathRef &b)
    {
        if (const auto c = a.path <=> b.path; c != 0)
            return c;
        return a.extensions <=> b.extensions;
    }
};

namespace Records {

// Where a record's path entries are among its values.
struct PathValues {
    Values values;
    const std::uint32_t *starts = nullptr; // the value each path starts at, and one past the last
    std::size_t count = 0;

    PathRef operator[](std::size_t i) const
    {
        return {values[starts[i]], Texts(values, starts[i] + 1, starts[i + 1] - starts[i] - 1)};
    }
};

// The path entries of a record, as a range.
class Paths {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = PathRef;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = PathRef;

        iterator() = default;
        iterator(PathValues paths, std::size_t at) : paths_(paths), at_(at) {}
        PathRef operator*() const { return paths_[at_]; }
        PathRef operator[](difference_type n) const { return paths_[std::size_t(difference_type(at_) + n)]; }
        iterator &operator++() { return ++at_, *this; }
        iterator operator++(int) { return iterator(paths_, at_++); }
        iterator &operator--() { return --at_, *this; }
        iterator operator--(int) { return iterator(paths_, at_--); }
        iterator &operator+=(difference_type n) { return at_ = std::size_t(difference_type(at_) + n), *this; }
        iterator &operator-=(difference_type n) { return *this += -n; }
        friend iterator operator+(iterator i, difference_type n) { return i += n; }
        friend iterator operator+(difference_type n, iterator i) { return i += n; }
        friend iterator operator-(iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const iterator &a, const iterator &b)
        {
            return difference_type(a.at_) - difference_type(b.at_);
        }
        friend bool operator==(const iterator &a, const iterator &b) { return a.at_ == b.at_; }
        friend auto operator<=>(const iterator &a, const iterator &b) { return a.at_ <=> b.at_; }

    private:
        PathValues paths_;
        std::size_t at_ = 0;
    };

    Paths() = default;
    explicit Paths(PathValues paths) : paths_(paths) {}

    std::size_t size() const { return paths_.count; }
    bool empty() const { return paths_.count == 0; }
    PathRef operator[](std::size_t i) const { return paths_[i]; }
    PathRef front() const { return paths_[0]; }
    PathRef back() const { return paths_[paths_.count - 1]; }
    iterator begin() const { return {paths_, 0}; }
    iterator end() const { return {paths_, paths_.count}; }

    std::vector<PathEntry> toVector() const;
    // Where the paths start among the record's values.
    const std::uint32_t *starts() const { return paths_.starts; }

private:
    PathValues paths_;
};

} // namespace Records

class AppRecord {
    struct Block;

public:
    using Paths = Records::Paths;

    // No text and no paths.
    AppRecord() = default;
    // The fields in the order of Fields::table, and the path entries.
    AppRecord(const std::array<std::string_view, Fields::count> &fields, const std::vector<PathEntry> &paths = {});
    // A name and a URL, with the table's other fields empty.
    AppRecord(std::string_view name, std::string_view url, const std::vector<PathEntry> &paths = {});
    explicit AppRecord(const struct AppValue &value);

    AppRecord(const AppRecord &other) noexcept;
    AppRecord(AppRecord &&other) noexcept : block_(other.block_) { other.block_ = nullptr; }
    AppRecord &operator=(const AppRecord &other) noexcept;
    AppRecord &operator=(AppRecord &&other) noexcept;
    ~AppRecord();

    // A text field by its place in Fields::table.
    std::string_view field(std::size_t i) const;
    std::string_view name() const { return field(Fields::name); }
    std::string_view url() const { return field(Fields::url); }
    Paths paths() const;

    // This record with one change.
    AppRecord withField(std::size_t i, std::string_view value) const;
    AppRecord withPath(std::size_t at, const PathEntry &entry) const;
    AppRecord withoutPath(std::size_t at) const;
    AppRecord withExtension(std::size_t path, std::size_t at, std::string_view extension) const;
    AppRecord withoutExtension(std::size_t path, std::size_t at) const;

    // How many bytes its block takes, for measuring what a list costs.
    std::size_t bytes() const;
    // Asks for its text to be fetched into the cache ahead of a pass that reads many records.
    void prefetch() const
    {
        __builtin_prefetch(block_);
        __builtin_prefetch(reinterpret_cast<const char *>(block_) + 64);
    }

    friend bool operator==(const AppRecord &a, const AppRecord &b);
    // Field by field in the order of the table, then the path entries element by element:
    // a path by its text, then its extensions; a prefix comes first.
    friend std::strong_ordering operator<=>(const AppRecord &a, const AppRecord &b);

    // Makes records value by value, reusing its room from one record to the next: the fields
    // first, in the order of the table, then each path followed by its extensions.
    class Builder {
    public:
        void field(std::string_view value);
        void path(std::string_view path);
        void extension(std::string_view extension);
        // The record made so far; the builder starts anew. Throws std::bad_alloc when the
        // record can't be had (its text too long for one record, or no memory).
        AppRecord build();
        // Forgets what was given so far.
        void clear();

    private:
        void value(std::string_view text);

        std::string text_;
        std::vector<std::uint32_t> ends_;
        std::vector<std::uint32_t> starts_;
    };

private:
    explicit AppRecord(Block *block) : block_(block) {}
    Records::Values values() const;

    Block *block_ = nullptr;
};

using Apps = std::vector<AppRecord>;

// A record as plain values, to build or change freely: what readers of other formats gather,
// and what tests change. AppRecord(value) makes the record of it.
struct AppValue {
    std::array<std::string, Fields::count> fields;
    std::vector<PathEntry> paths;

    AppValue() = default;
    AppValue(const AppRecord &record);
    AppValue(std::string name, std::string url, std::vector<PathEntry> paths = {});

    std::string &name() { return fields[Fields::name]; }
    std::string &url() { return fields[Fields::url]; }
    const std::string &name() const { return fields[Fields::name]; }
    const std::string &url() const { return fields[Fields::url]; }

    friend bool operator==(const AppValue &, const AppValue &) = default;
};
using AppValues = std::vector<AppValue>;

AppValues toValues(const Apps &apps);
Apps toRecords(const AppValues &values);

// The file can't be taken in the form asked for: a wrong password, or the other form.
// An expected outcome, not an error.
struct WrongForm {
    friend bool operator==(WrongForm, WrongForm) = default;
};

// Something the user has to act on: a file that can't be read or written, or malformed text.
struct ListError {
    std::string message;
};

using OpenResult = std::variant<Apps, WrongForm, ListError>;

#pragma once
// Record blocks as a text's reader meets them: the fast path for blocks laid out exactly as
// the writer lays them out, the sinks that take each block as it completes, and the reader
// that cuts a text arriving in pieces into blocks.

#include "memoryfile.h"
#include "parser.h"
#include "records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Decode {

class RecordVisitor;

// Where the record blocks of a text go as they are read: each block, from "[App]" to the
// end of "[/App]", as soon as it is complete.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // Takes a block; `number` counts blocks from 1 for messages. Throws Parsing::ParseError
    // for a block that is no record.
    virtual void block(std::string_view block, std::size_t number) = 0;
    // Takes the block at the start of `text` if it is laid out exactly as the writer lays it
    // out, found and read in one pass: its length, to the end of "[/App]", or 0 when it is not
    // (or not complete), for block() to be given once it is found.
    virtual std::size_t leading(std::string_view) { return 0; }
    // The text holds about this many records in all, as far as its start tells.
    virtual void expect(std::size_t) {}
};

// The records themselves.
class AppsSink : public RecordSink {
public:
    void block(std::string_view block, std::size_t number) override;
    std::size_t leading(std::string_view text) override;
    // Room for them all at once, so that the records aren't moved into ever larger room
    // (each move fills fresh memory) as a large list is read.
    void expect(std::size_t records) override
    {
        if (records > apps_.capacity())
            apps_.reserve(records);
    }
    Apps take() { return std::move(apps_); }

private:
    Apps apps_;
    Parsing::Scratch scratch_;
};

// The plain form of the records, as Encode::plainform gives it, made as the blocks come
// without keeping the records: a block laid out as the writer lays it out is its own plain
// form, any other is read and written anew.
class PlainFormSink : public RecordSink {
public:
    void block(std::string_view block, std::size_t number) override;
    std::size_t leading(std::string_view text) override;
    PlainForm take() { return std::move(text_); }

private:
    PlainForm text_;
    std::string scratch_;
    Parsing::Scratch records_;
};

// Each record handed to a visitor and let go; its room is reused for the next.
class VisitSink : public RecordSink {
public:
    explicit VisitSink(RecordVisitor &visitor);
    void block(std::string_view block, std::size_t number) override;
    std::size_t leading(std::string_view text) override;
    void expect(std::size_t records) override;
    std::size_t take() const { return count_; }

private:
    RecordVisitor &visitor_;
    Parsing::Scratch scratch_;
    std::size_t count_ = 0;
};

// appparse for a text that arrives in pieces: each record block goes to the sink as soon as
// it is complete, and the text before it can go, so the plain text is never held whole.
class RecordReader {
public:
    explicit RecordReader(RecordSink &sink) : sink_(sink) {}

    // Takes the records whose blocks are complete in `text`, which continues the text left
    // by the last call; gives how many bytes at its start are done with.
    std::size_t take(std::string_view t);

    // The text has ended: the error that stopped the read, if any.
    std::optional<ListError> finish(std::string_view rest);

    // Records taken so far.
    std::size_t count() const { return count_; }

private:
    RecordSink &sink_;
    std::size_t count_ = 0;
    std::optional<std::string> error_;
    std::size_t closeFrom_ = 0;                 // where to look for the next "[/App]"
    std::size_t openFrom_ = 0;                  // where to look for the next "[App]" while open_ is unknown
    std::size_t open_ = std::string_view::npos; // the next "[App]"
    bool leadingTried_ = false;                 // the sink did not take the block at open_ alone
};

} // namespace Decode

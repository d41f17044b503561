#pragma once
// Reading list files in the plain and the encrypted form.

#include "fileio.h"
#include "records.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace Decode {

// How much of a file is read at a time; tests make it small so that pieces end inside digests.
inline constexpr std::size_t defaultChunkSize = std::size_t{128} << 10;

// A list file as read: the outcome, and what the file was when it was read (meaningful
// with records; a read that stops early at a wrong key doesn't learn it).
struct Opened {
    OpenResult result;
    FileIo::Identity identity;
};

// Reads a list file: the records, WrongForm when the file can't be taken in the form asked
// for (a wrong password, or the other form), or an error naming the file and the fault.
// With encrypt off, passwd is ignored. Only regular files are read. The encrypted form is
// read piece by piece and never held whole; the read stops at the first piece that can't
// be the encrypted form under passwd.
Opened openfile(const std::string &filename, std::string_view passwd, bool encrypt = true,
                std::size_t chunkSize = defaultChunkSize);

inline OpenResult fileopen(const std::string &filename, std::string_view passwd, bool encrypt = true)
{
    return openfile(filename, passwd, encrypt).result;
}

// The same, for text already in memory; `name` only labels error messages.
OpenResult textopen(std::string text, std::string_view passwd, bool encrypt, const std::string &name);

// The plain text hidden in an encrypted text, or nothing when the digest doesn't fit.
std::optional<std::string> dec(std::string_view passtry, std::string_view file);

// The records of a plain text, or the error that stops the read.
std::variant<Apps, ListError> appparse(std::string_view file);

// Trims tabs, line feeds and blanks the way stored values expect: only while the text holds
// a tab, and at most one character at each end per pass.
std::string_view removewhitespace(std::string_view string);

} // namespace Decode

#pragma once
// Writing list files: the plain form, the encrypted form and the password digest.

#include "fileio.h"
#include "records.h"

#include <optional>
#include <string>
#include <string_view>

namespace Encode {

// SHA3-512 of the password's UTF-8 bytes, as 128 lowercase hex digits.
std::string passdigest(std::string_view password);

// The plain form of a record list; an empty list gives the empty text.
std::string plainform(const Apps &apps);

// The encrypted form: the plain text as lowercase hex, every "0" digit replaced by passwd.
std::string enc(std::string_view writecontent, std::string_view passwd);

// Writes the list whole, replacing the file in one step (FileIo::replace): a failure leaves
// the old file as it was. Gives the identity of the file written, or the error.
[[nodiscard]] std::variant<FileIo::Identity, ListError> save(const Apps &apps, const std::string &filename,
                                                             std::string_view passwd, bool encrypt = true);

// The same, when only the error matters.
[[nodiscard]] std::optional<ListError> writeout(const Apps &apps, const std::string &filename,
                                                std::string_view passwd, bool encrypt = true);

} // namespace Encode

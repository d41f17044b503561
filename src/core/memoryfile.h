#pragma once
// The plain text of a list, held until the whole file has been read.

#include "fileio.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Decode {

// Past its first piece the text goes into a memory file where the system allows: pages the
// kernel keeps cost far less than fresh memory of this process.
class PlainForm {
public:
    PlainForm() = default;

    // Adds text at the end. Throws std::bad_alloc when there is no room for it.
    void append(std::string_view text);
    // Hands `write` the text in order, a piece at a time, while it returns true; false when it
    // didn't. Throws std::bad_alloc when the memory file can't be read back.
    bool forEach(const std::function<bool(std::string_view)> &write) const;

private:
    void spill();
    void holdInMemory();

    FileIo::Fd fd_;                 // the memory file
    bool inMemory_ = false;         // no memory file could be had: all of it is in held_
    std::size_t inFile_ = 0;        // bytes in the memory file
    std::vector<std::string> held_; // the text before buffer_, without a memory file
    std::string buffer_;            // the last of the text
};

} // namespace Decode

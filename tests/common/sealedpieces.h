#pragma once
// Sealed files put together piece by piece under a key, with any tags: files that only a
// holder of the key could make, and that the writer never makes.

#include "sealed.h"

#include <sodium.h>

#include <string>
#include <utility>
#include <vector>

// `head` is every byte before the first piece; its last bytes, the stream header, are
// replaced by a new stream's. Each piece is pushed with its tag, the first with the head as
// its additional data, as the writer does.
inline std::string sealPieces(const Sealed::Key &key, std::string head,
                              const std::vector<std::pair<std::string, unsigned char>> &pieces)
{
    crypto_secretstream_xchacha20poly1305_state state;
    unsigned char stream[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_init_push(&state, stream, key.bytes());
    head.replace(head.size() - sizeof stream, sizeof stream, reinterpret_cast<const char *>(stream), sizeof stream);
    std::string out = head;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto &[plain, tag] = pieces[i];
        std::string c(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
        crypto_secretstream_xchacha20poly1305_push(
                &state, reinterpret_cast<unsigned char *>(c.data()), nullptr,
                reinterpret_cast<const unsigned char *>(plain.data()), plain.size(),
                i == 0 ? reinterpret_cast<const unsigned char *>(head.data()) : nullptr, i == 0 ? head.size() : 0, tag);
        out += c;
    }
    sodium_memzero(&state, sizeof state);
    return out;
}

// libFuzzer target: arbitrary bytes through the list-file reader, in the plain and the
// encrypted form, from memory and from a file. Besides crashes, leaks and undefined
// behaviour it checks what the format promises:
//  - small inputs give the same outcome and records as the clear-but-slow Reference reader,
//    and the same decoded text for short keys of any kind;
//  - reading a file gives what reading the same bytes from memory gives, also when the
//    encrypted form is read in pieces small enough to cut copies of the key, with the key
//    and with short keys of any kind; where the file is not UTF-8, the encrypted form's
//    reader may stop at the first piece that can't be the encrypted form and give
//    WrongForm instead of the error;
//  - any UTF-8 text hidden in the encrypted form comes back unchanged, and reads as it does
//    in the plain form (where the plain form needs the text to hold "App");
//  - records whose values avoid what the plain form can't hold read back as written.
#include "decode.h"
#include "encode.h"
#include "reference.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr auto npos = std::string::npos;
constexpr std::size_t referenceUpTo = 4096;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "check failed at %s:%d: %s\n", __FILE__, __LINE__, #cond);        \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The key of every new list file. The round trip of the encrypted form is exact when the key
// holds a "0" and no proper prefix of it is also a suffix: then no copy of the key can
// straddle the digits around it, and the reader's left-to-right replacement finds only the
// copies the writer put there.
const std::string &theKey()
{
    static const std::string key = [] {
        std::string k = Encode::passdigest("");
        CHECK(k.find('0') != npos);
        for (std::size_t n = 1; n < k.size(); ++n)
            CHECK(k.compare(0, n, k, k.size() - n, n) != 0);
        return k;
    }();
    return key;
}

// A key other than a digest, and the text after it, from an input of at least one byte.
// Short keys of any bytes (line ends and bytes that are not ASCII included) that overlap
// themselves ("aa" in "aaa") test the left-to-right replacement that a digest never puts to
// the test; when the first byte's high bit is set, the short key repeated to a digest's
// length does the same for the digest's own fast path.
std::pair<std::string, std::string_view> keyFrom(std::string_view bytes)
{
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    const std::size_t keyLength = std::min<std::size_t>(first % 8, bytes.size() - 1);
    std::string key(bytes.substr(1, keyLength));
    if ((first & 0x80) && !key.empty()) {
        while (key.size() < 128)
            key += key;
        key.resize(128);
    }
    return {key, bytes.substr(1 + keyLength)};
}

// The file the reader opens: a memory file reached through /proc, so no disk is touched.
const std::string &scratchPath()
{
    static const std::string path = [] {
        const int fd = memfd_create("quorndale-fuzz", 0);
        CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void putFile(std::string_view bytes)
{
    const int fd = std::stoi(scratchPath().substr(sizeof "/proc/self/fd/" - 1));
    CHECK(ftruncate(fd, 0) == 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
        CHECK(n > 0);
        done += std::size_t(n);
    }
}

bool same(const OpenResult &a, const OpenResult &b)
{
    if (a.index() != b.index())
        return false;
    if (auto *x = std::get_if<Apps>(&a))
        return *x == std::get<Apps>(b);
    if (auto *x = std::get_if<ListError>(&a))
        return x->message == std::get<ListError>(b).message;
    return true;
}

bool matches(const OpenResult &got, const Reference::Result &want)
{
    switch (want.outcome) {
    case Reference::Outcome::Records:
        return std::holds_alternative<Apps>(got) && std::get<Apps>(got) == want.apps;
    case Reference::Outcome::WrongForm:
        return std::holds_alternative<WrongForm>(got);
    case Reference::Outcome::Error:
        return std::holds_alternative<ListError>(got);
    }
    return false;
}

// What reading the encrypted form of a file gives against what reading the bytes whole gives.
bool streamAgrees(const OpenResult &got, const OpenResult &whole, bool utf8)
{
    return same(got, whole) || (!utf8 && std::holds_alternative<WrongForm>(got));
}

bool streamMatches(const OpenResult &got, const Reference::Result &want, bool utf8)
{
    return matches(got, want) || (!utf8 && std::holds_alternative<WrongForm>(got));
}

bool isApps(const OpenResult &r, const Apps &want)
{
    return std::holds_alternative<Apps>(r) && std::get<Apps>(r) == want;
}

// Changes a value until the plain form can hold it: no tabs or line breaks, no tag texts,
// no blanks at either end; paths and extensions without ">" and ","; extensions not
// starting with "<".
std::string makeSafe(std::string v, bool pathOrExtension, bool extension)
{
    static constexpr std::string_view tags[] = {"[App]", "[/App]", "[Name]", "[/Name]",
                                                "[URL]", "[/URL]", "[URI]", "[/URI]"};
    auto drop = [&](auto unwanted) { std::erase_if(v, unwanted); };
    drop([](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    if (pathOrExtension)
        drop([](char c) { return c == '>' || c == ','; });
    for (std::string_view tag : tags)
        if (v.find(tag) != npos) {
            drop([](char c) { return c == '['; });
            break;
        }
    for (bool changed = true; changed;) {
        changed = false;
        if (!v.empty() && (v.front() == ' ' || (extension && v.front() == '<'))) {
            v.erase(0, 1);
            changed = true;
        }
        if (!v.empty() && v.back() == ' ') {
            v.pop_back();
            changed = true;
        }
    }
    return v;
}

Apps makeSafe(Apps apps)
{
    for (AppRecord &app : apps) {
        app.name = makeSafe(app.name, false, false);
        app.url = makeSafe(app.url, false, false);
        for (PathEntry &entry : app.paths) {
            entry.path = makeSafe(entry.path, true, false);
            for (std::string &ext : entry.extensions)
                ext = makeSafe(ext, true, true);
        }
    }
    return apps;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string &key = theKey();
    const std::string name = "fuzz.cfg";

    const OpenResult plain = Decode::textopen(bytes, key, false, name);
    const OpenResult encrypted = Decode::textopen(bytes, key, true, name);

    if (size <= referenceUpTo) {
        CHECK(matches(plain, Reference::open(bytes, key, false)));
        CHECK(matches(encrypted, Reference::open(bytes, key, true)));
        CHECK(Decode::removewhitespace(bytes) == Reference::removewhitespace(bytes));
        if (size > 0) {
            const auto [otherKey, rest] = keyFrom(bytes);
            CHECK(Decode::dec(otherKey, rest) == Reference::dec(otherKey, rest));
        }
    }

    putFile(bytes);
    const bool utf8 = Reference::validUtf8(bytes);
    CHECK(same(Decode::fileopen(scratchPath(), key, false), Decode::textopen(bytes, {}, false, scratchPath())));
    const OpenResult whole = Decode::textopen(bytes, key, true, scratchPath());
    CHECK(streamAgrees(Decode::fileopen(scratchPath(), key, true), whole, utf8));
    // Pieces of 1 to 160 bytes, longer for long inputs so that a read stays a few hundred
    // pieces: their ends fall inside copies of the key, and a file may end in a cut copy.
    const std::size_t piece = 1 + (size > 0 ? data[size - 1] : 0) % 160 + size / 256;
    CHECK(streamAgrees(Decode::openfile(scratchPath(), key, true, piece).result, whole, utf8));
    if (size > 0) {
        const std::string otherKey = keyFrom(bytes).first;
        const OpenResult got = Decode::openfile(scratchPath(), otherKey, true, piece).result;
        CHECK(streamAgrees(got, Decode::textopen(bytes, otherKey, true, scratchPath()), utf8));
        if (size <= referenceUpTo)
            CHECK(streamMatches(got, Reference::open(bytes, otherKey, true), utf8));
    }

    // Any text survives the encrypted form; line ends other than LF don't, as reading turns
    // them into LF.
    if (Reference::validUtf8(bytes) && bytes.find('\r') == npos) {
        const std::string hidden = Encode::enc(bytes, key);
        CHECK(Decode::dec(key, hidden) == bytes);
        const OpenResult viaKey = Decode::textopen(hidden, key, true, name);
        if (bytes.find("App") != npos)
            CHECK(same(viaKey, plain));
        else
            CHECK(std::holds_alternative<WrongForm>(plain) && isApps(viaKey, {}));
    }

    // Records read back as written, once their values are ones the plain form can hold.
    if (const Apps *apps = std::get_if<Apps>(&plain); apps && !apps->empty()) {
        const Apps safe = makeSafe(*apps);
        const std::string text = Encode::plainform(safe);
        CHECK(isApps(Decode::textopen(text, {}, false, name), safe));
        CHECK(isApps(Decode::textopen(Encode::enc(text, key), key, true, name), safe));
    }
    return 0;
}

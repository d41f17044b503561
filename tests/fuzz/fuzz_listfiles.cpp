// libFuzzer target: arbitrary bytes through the list-file reader, in the plain and the
// encrypted form, from memory and from a file. Besides crashes, leaks and undefined
// behaviour it checks what the format promises:
//  - small inputs give the same outcome and records as the clear-but-slow Reference reader,
//    and the same decoded text for short keys of any kind;
//  - reading a file gives what reading the same bytes from memory gives;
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
        // Short keys that overlap themselves ("aa" in "aaa") test the left-to-right
        // replacement that a digest never puts to the test.
        if (size > 0) {
            const std::size_t keyLength = std::min<std::size_t>(data[0] % 8, size - 1);
            const std::string_view shortKey = std::string_view(bytes).substr(1, keyLength);
            const std::string_view rest = std::string_view(bytes).substr(1 + keyLength);
            CHECK(Decode::dec(shortKey, rest) == Reference::dec(shortKey, rest));
        }
    }

    putFile(bytes);
    CHECK(same(Decode::fileopen(scratchPath(), key, false), Decode::textopen(bytes, {}, false, scratchPath())));
    CHECK(same(Decode::fileopen(scratchPath(), key, true), Decode::textopen(bytes, key, true, scratchPath())));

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

/*
 * Keeps a per-user record of which list files were opened or saved sealed. The record lives in one
 * state-folder file, which holds a map from each file's resolved save path to its key's salt in
 * hex. parse and serialise turn that text into the map and back, and encodePath and decodePath
 * keep any path on one line. downgrade and unsealing compare what a remembered file is now, by its
 * identity and the mark of its first bytes, with having been sealed. remember, forget and saved
 * change the record only through StateFolder::update. Every lookup and change goes through
 * identityOf, so one file reached by different paths gets one entry.
 */
#include "sealedlists.h"

#include "decode.h"
#include "fileio.h"
#include "sealed.h"
#include "statefolder.h"

#include <cstdlib>
#include <map>
#include <memory>

namespace SealedLists {

namespace {

// The file in the state folder. One line per list: the salt in hex, a blank, and the path
// with every byte but letters, digits and "/._-~" written as %XX, so that any path is one line.
constexpr std::string_view stateFile = "sealed-lists";
constexpr std::string_view heading = "# Quorndale: list files opened or saved sealed here (salt, path)\n";

using Known = std::map<std::string, std::string>; // path -> salt in hex

// Lowercase only: saltOf writes with it, and parse rejects any salt holding a byte outside it, so
// an uppercase salt line is dropped.
constexpr char hexDigits[] = "0123456789abcdef";

// Either case is accepted, so "%2F" and "%2f" decode alike; -1 marks a non-hex character and makes
// decodePath refuse the line.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string encodePath(std::string_view path)
{
    std::string out;
    for (const char c : path) {
        // Taken unsigned so that bytes with the high bit set index hexDigits correctly: 0xC3
        // becomes "%c3", a blank "%20", and "%" itself "%25", which keeps decoding unambiguous.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || c == '/' || c == '.'
            || c == '_' || c == '-' || c == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hexDigits[b >> 4]);
            out.push_back(hexDigits[b & 0xF]);
        }
    }
    return out;
}

std::optional<std::string> decodePath(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A "%" needs two characters after it: "ab%4" has i = 2 and size 4, so it fails and parse
        // skips the line. Characters other than "%" pass through unchanged, even ones encodePath
        // would have escaped.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(char(high * 16 + low));
        i += 2;
    }
    return out;
}

// What the state file holds; lines it can't read (of a later version, or damaged) are
// left out, and dropped when it is written again.
Known parse(const std::optional<std::string> &text)
{
    Known known;
    if (!text)
        return known;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // A last line without a newline is taken whole and ends the loop.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        if (line.empty() || line.starts_with('#'))
            continue;
        // Encoded paths hold no blank, so the first blank splits salt from path. When a path
        // appears twice, the later line wins.
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos)
            continue;
        const std::string_view salt = line.substr(0, blank);
        if (salt.empty() || salt.find_first_not_of(hexDigits) != std::string_view::npos)
            continue;
        if (const std::optional<std::string> path = decodePath(line.substr(blank + 1)); path && !path->empty())
            known[*path] = std::string(salt);
    }
    return known;
}

// The map is ordered by path, so one set of entries always serialises to the same text.
std::string serialise(const Known &known)
{
    std::string out(heading);
    for (const auto &[path, salt] : known)
        out += salt + " " + encodePath(path) + "\n";
    return out;
}

// Where a save to `path` writes, made absolute with its folder's links resolved: one name
// for one file, however it is reached. The file itself need not be there.
std::string identityOf(const std::string &path)
{
    std::string target = FileIo::writeTarget(path);
    const std::string folder = FileIo::folderOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // Only the folder is resolved, since the file itself may not exist. With a null buffer,
    // realpath and getcwd return allocated memory, hence free. When the folder resolves to "/", no
    // second slash is added: "/a" rather than "//a".
    const std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (real)
        return std::string(real.get()) + (std::string_view(real.get()) == "/" ? "" : "/") + name;
    // The folder can't be resolved (it is missing, say): an absolute target is kept as it is, and
    // a relative one is made absolute from the working folder, or kept relative if that is unknown
    // too.
    if (target.starts_with('/'))
        return target;
    const std::unique_ptr<char, decltype(&std::free)> here(::getcwd(nullptr, 0), &std::free);
    return here ? std::string(here.get()) + "/" + target : target;
}

// 16 salt bytes become 32 hex characters. The key must be a sealed one with a sealedKey; remember
// checks the form before calling.
std::string saltOf(const ListKey &key)
{
    std::string hex;
    for (const unsigned char b : key.sealedKey()->header().salt) {
        hex.push_back(hexDigits[b >> 4]);
        hex.push_back(hexDigits[b & 0xF]);
    }
    return hex;
}

// Whether `path` is known sealed. What can't be read counts as nothing known, as on first
// use: remembering says what went wrong.
bool known(const std::string &path)
{
    const auto text = StateFolder::read(stateFile);
    const auto *got = std::get_if<std::optional<std::string>>(&text);
    // An error reading the state file counts as not known, not as a failure.
    return got && parse(*got).contains(identityOf(path));
}

std::string said(const std::string &path, std::string_view now)
{
    return path + " was a sealed list when last opened here; it is " + std::string(now)
            + ". It may have been replaced.";
}

} // namespace

// Known sealed is checked first; for a file never remembered, nothing else is looked at.
std::optional<Downgrade> downgrade(const std::string &path)
{
    if (!known(path))
        return std::nullopt;
    const auto now = FileIo::identify(path);
    const auto *identity = std::get_if<FileIo::Identity>(&now);
    // Not there, or no file: reading it says so.
    if (!identity)
        return std::nullopt;
    // Empty is caught before markOf, since an empty file gives no mark and would otherwise count
    // as another form.
    if (identity->size == 0)
        return Downgrade{Now::Empty, said(path, "now empty")};
    switch (Decode::markOf(path)) {
    case Sealed::Mark::Sealed:
        return std::nullopt;
    case Sealed::Mark::CutShort:
        return Downgrade{Now::CutShort, said(path, "now cut short")};
    case Sealed::Mark::Altered:
        return Downgrade{Now::Damaged, said(path, "now damaged")};
    case Sealed::Mark::None:
        break;
    }
    return Downgrade{Now::OtherForm, said(path, "now in another form")};
}

// Its own mark comes first: a file sealed now, or a damaged sealed one, is named as such whether
// or not it was remembered.
std::optional<std::string> unsealing(const std::string &path, Form form)
{
    if (form == Form::Sealed)
        return std::nullopt;
    switch (Decode::markOf(path)) {
    case Sealed::Mark::Sealed:
        return path + " is a sealed list.";
    case Sealed::Mark::CutShort:
    case Sealed::Mark::Altered:
        return path + " is a sealed list, damaged.";
    case Sealed::Mark::None:
        break;
    }
    if (std::optional<Downgrade> d = downgrade(path))
        return d->message;
    // Missing, as opposed to another failure to identify it: only a file that is known sealed and
    // gone is reported.
    if (known(path) && std::holds_alternative<FileIo::Missing>(FileIo::identify(path)))
        return said(path, "gone now");
    return std::nullopt;
}

std::optional<ListError> remember(const std::string &path, const ListKey &key)
{
    if (key.form() != Form::Sealed)
        return std::nullopt;
    const std::string id = identityOf(path);
    const std::string salt = saltOf(key);
    // Most opens and saves find it remembered already: nothing to lock or write.
    if (const auto text = StateFolder::read(stateFile);
        const auto *got = std::get_if<std::optional<std::string>>(&text)) {
        const Known now = parse(*got);
        if (const auto it = now.find(id); it != now.end() && it->second == salt)
            return std::nullopt;
    }
    return StateFolder::update(stateFile, [&](const std::optional<std::string> &text) -> std::optional<std::string> {
        Known now = parse(text);
        // Checked again under the lock, since another copy may have written the same entry between
        // the read above and now; nothing returned leaves the file untouched.
        if (const auto it = now.find(id); it != now.end() && it->second == salt)
            return std::nullopt;
        now[id] = salt;
        return serialise(now);
    });
}

std::optional<ListError> forget(const std::string &path)
{
    // Not known means no write and no state folder made for it.
    if (!known(path))
        return std::nullopt;
    const std::string id = identityOf(path);
    return StateFolder::update(stateFile, [&](const std::optional<std::string> &text) -> std::optional<std::string> {
        Known now = parse(text);
        // Gone already, perhaps by another copy: nothing to write.
        if (now.erase(id) == 0)
            return std::nullopt;
        return serialise(now);
    });
}

std::optional<std::variant<ListKey, ListError>> resealKey(const ListKey &opened, std::string_view password)
{
    if (opened.form() == Form::Sealed)
        return std::nullopt;
    // Any form but sealed gets a new sealed key from the password. This derives it, which is slow.
    return makeKey(Form::Sealed, password);
}

std::optional<ListError> saved(const std::string &path, const ListKey &written, const ListKey &before)
{
    if (written.form() == Form::Sealed)
        return remember(path, written);
    // Forgotten only when it was sealed before and is saved in another form now; other saves leave
    // the record alone.
    if (before.form() == Form::Sealed)
        return forget(path);
    return std::nullopt;
}

} // namespace SealedLists

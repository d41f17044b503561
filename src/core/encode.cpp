#include "encode.h"

#include <QCryptographicHash>

#include <array>

namespace Encode {

namespace {

// Feeds the encrypted form of `plain` to `out` in pieces, so that a large list never
// needs its whole encrypted text in memory.
template <typename Out>
void encodeTo(std::string_view plain, std::string_view passwd, Out &&out)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string buffer;
    constexpr std::size_t flushAt = std::size_t{1} << 16;
    buffer.reserve(flushAt + 2 * passwd.size() + 2);
    auto put = [&](unsigned nibble) {
        if (nibble == 0)
            buffer.append(passwd);
        else
            buffer.push_back(digits[nibble]);
    };
    for (unsigned char c : plain) {
        put(c >> 4);
        put(c & 0xF);
        if (buffer.size() >= flushAt) {
            out(std::string_view(buffer));
            buffer.clear();
        }
    }
    if (!buffer.empty())
        out(std::string_view(buffer));
}

void appendLine(std::string &out, std::string_view before, std::string_view value, std::string_view after)
{
    out.append(before);
    out.append(value);
    out.append(after);
}

} // namespace

std::string passdigest(std::string_view password)
{
    const QByteArray bytes = QByteArray::fromRawData(password.data(), qsizetype(password.size()));
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha3_512).toHex().toStdString();
}

std::string plainform(const Apps &apps)
{
    std::string out;
    for (const AppRecord &app : apps) {
        out.append("[App]\n");
        appendLine(out, "\t[Name]\n\t\t", app.name, "\n\t[/Name]\n");
        appendLine(out, "\t[URL]\n\t\t", app.url, "\n\t[/URL]\n");
        out.append("\t[URI]\n");
        for (const PathEntry &entry : app.paths) {
            appendLine(out, "\t\t<", entry.path, ">\n");
            for (const std::string &ext : entry.extensions)
                appendLine(out, "\t\t\t", ext, ",\n");
        }
        out.append("\t[/URI]\n");
        out.append("[/App]\n\n");
    }
    return out;
}

std::string enc(std::string_view writecontent, std::string_view passwd)
{
    std::string out;
    encodeTo(writecontent, passwd, [&](std::string_view piece) { out.append(piece); });
    return out;
}

std::variant<FileIo::Identity, ListError> save(const Apps &apps, const std::string &filename,
                                               std::string_view passwd, bool encrypt)
{
    std::string plain;
    try {
        plain = plainform(apps);
    } catch (const std::bad_alloc &) {
        return ListError{"Cannot save " + filename + ": not enough memory"};
    }
    return FileIo::replace(filename, [&](const auto &write) {
        if (encrypt)
            encodeTo(plain, passwd, write);
        else
            write(plain);
    });
}

std::optional<ListError> writeout(const Apps &apps, const std::string &filename, std::string_view passwd,
                                  bool encrypt)
{
    auto saved = save(apps, filename, passwd, encrypt);
    if (auto *error = std::get_if<ListError>(&saved))
        return std::move(*error);
    return std::nullopt;
}

} // namespace Encode

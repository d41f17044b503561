/*
 * Decides whether a record shows for a typed text by a case-insensitive substring search over the
 * fields the field table marks as filtered. When both the text and a value are ASCII it compares
 * bytes directly; otherwise it compares as QString.
 */
#include "filter.h"

#include <algorithm>

namespace {

bool isAscii(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

} // namespace

Filter::Filter(const QString &text) : text_(text)
{
    isAscii_ = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (isAscii_)
        ascii_ = text.toLower().toStdString();
}

bool Filter::holds(std::string_view value) const
{
    // lower() folds only A to Z, so a non-ASCII text or value needs QString's case folding, with
    // the value decoded from UTF-8 first.
    if (!isAscii_ || !isAscii(value))
        return QString::fromUtf8(value.data(), qsizetype(value.size())).contains(text_, Qt::CaseInsensitive);
    // ascii_ is already lower case, so only the value's characters are lowered during the search.
    return std::search(value.begin(), value.end(), ascii_.begin(), ascii_.end(),
                       [](char a, char b) { return lower(a) == b; })
            != value.end();
}

bool Filter::matches(const AppRecord &app) const
{
    if (text_.isEmpty())
        return true;
    for (std::size_t i = 0; i < Fields::count; ++i)
        if (Fields::table[i].filtered && holds(app.field(i)))
            return true;
    return false;
}

bool Filter::narrows(const Filter &wider) const
{
    // An empty wider text gives false: no filter counts as narrowing the one that shows
    // everything.
    return !wider.text_.isEmpty() && text_.contains(wider.text_, Qt::CaseInsensitive);
}

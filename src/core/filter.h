#pragma once
// The filter of the application list: which records a typed text shows.

#include "records.h"

#include <QString>

#include <string>
#include <string_view>

class Filter {
public:
    explicit Filter(const QString &text = {});

    // A record shows when a field the filter looks at (its name or URL) holds the text,
    // ignoring case; every record shows for an empty text.
    bool matches(const AppRecord &app) const;
    bool isEmpty() const { return text_.isEmpty(); }
    // Every record this one shows is shown by `wider` too: its text holds the wider one's.
    bool narrows(const Filter &wider) const;

private:
    bool holds(std::string_view value) const;

    QString text_;
    // The text in lower case when it is ASCII, compared without making a QString of every
    // value: most names, URLs and filters are ASCII.
    std::string ascii_;
    bool isAscii_ = false;
};

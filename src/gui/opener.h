#pragma once
// Starting the desktop's opener for a link without waiting for it.

#include <QString>

#include <functional>

class QObject;

namespace Opener {

// Runs `program` with `argument` as its one argument, no shell. When it has ended, or could
// not start, calls `done` with what went wrong ("xdg-open exited with status 4"), or an
// empty text, as long as `context` lives. A program still running when `context` goes is
// left running: it may be the browser itself.
void run(const QString &program, const QString &argument, QObject *context,
         std::function<void(const QString &error)> done);

} // namespace Opener

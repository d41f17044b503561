#pragma once
// Handing a link to the desktop's opener without waiting for the browser.

#include <QString>

#include <functional>

class QObject;

namespace Opener {

// Runs `program` with `argument` as its one argument, no shell, in a session of its own.
// Calls `done`, as long as `context` lives, with what went wrong in words ("xdg-open: no
// such file: printer01/status.html"), or an empty text: at once when it can't start, when
// it ends within a short grace period, or with an empty text once the grace period is over
// and the link counts as handed over. A later end of the program (the browser closing)
// changes nothing; the program is left running when `context` goes.
void run(const QString &program, const QString &argument, QObject *context,
         std::function<void(const QString &error)> done);

} // namespace Opener

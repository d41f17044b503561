#pragma once
// What the windows that open lists share: the names they offer, and what they say when a
// list doesn't open.

#include "decode.h"
#include "form.h"
#include "listfolder.h"
#include "records.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QDir;
class QObject;
class QWidget;

namespace ListWindows {

// The names of a list folder worth offering (see ListFolder::offered); `ok` tells whether
// the folder could be listed.
std::vector<ListFolder::Offered> offeredIn(const QDir &dir, bool *ok);

// An editable combo box of those names, named "File": conflict copies after the lists,
// set apart and marked as copies.
QComboBox *listChooser(const std::vector<ListFolder::Offered> &names, QWidget *parent);

// What a window shows when opening a list in `form` gave no list: what the form's row says
// of a wrong password, else what went wrong.
QString failureText(const OpenResult &opened, Form form);

// What a window shows while a list's key is being made from its password.
QString working(const QString &what);

// A list file opened with a typed password, as the windows open lists.
struct Opening {
    Decode::Unlocked unlocked;
    // Asked for, for a list that opened in another form than the sealed one: the sealed key
    // its saves go on under.
    std::optional<ListKey> resealed;
};

// How a window opens a file with a password (Decode::unlock, or Decode::importopen), and
// what it does with the records there too, so that a large list costs the window nothing
// (the sign-in sorts them, an import judges them).
using OpenWith = std::function<Decode::Unlocked(const std::string &, std::string_view)>;

// A list opened to work on (Change File), its version remembered.
Decode::Unlocked listOpen(const std::string &path, std::string_view password);

// A sign-in's open: the same, and the records in the sign-in's order.
Decode::Unlocked signInOpen(const std::string &path, std::string_view password);

// Opens `path` with `password` through `how`, off the window's thread: reading a list, and
// making a sealed key, take their time. With `reseal` (a list known sealed, found in another
// form and taken on the user's word), a list that opens in another form gets a sealed key
// made from the password, so that its typed password's digest is never saved. `done` runs
// on `context`'s thread unless `context` is gone.
void open(QObject *context, OpenWith how, const std::string &path, const Password &password, bool reseal,
          std::function<void(Opening)> done);

// Goes on with `go` at once unless `path` is a list known sealed that is not sealed now;
// else asks first, over `over`, what the core says of the file followed by `goOn`, in a
// question that starts on No, and goes on only on Yes (`go(true)`: taken on the user's
// word). A question still open from before is brought to the front instead.
void unlessReplaced(const std::string &path, QWidget *over, const QString &goOn, std::function<void(bool taken)> go);

} // namespace ListWindows

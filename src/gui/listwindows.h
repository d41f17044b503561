#pragma once
// What the windows that open lists share: the names they offer, and what they say when a
// list doesn't open.

#include "form.h"
#include "listfolder.h"
#include "records.h"

#include <QString>

#include <vector>

class QComboBox;
class QDir;
class QWidget;

namespace ListWindows {

// The names of a list folder worth offering (see ListFolder::offered); `ok` tells whether
// the folder could be listed.
std::vector<ListFolder::Offered> offeredIn(const QDir &dir, bool *ok);

// An editable combo box of those names, named "File": conflict copies after the lists,
// set apart and marked as copies.
QComboBox *listChooser(const std::vector<ListFolder::Offered> &names, QWidget *parent);

// What a window shows when opening a list in `form` gave no list: "Wrong Password" (for a
// sealed list also that the file may be damaged, which can't be told apart), else what
// went wrong.
QString failureText(const OpenResult &opened, Form form);

// What a window shows while a list's key is being made from its password.
QString working(const QString &what);

} // namespace ListWindows

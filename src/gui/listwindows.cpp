#include "listwindows.h"

#include "widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFont>

namespace ListWindows {

std::vector<ListFolder::Offered> offeredIn(const QDir &dir, bool *ok)
{
    std::vector<std::string> names;
    for (const QString &name : Widgets::folderNames(dir, ok))
        names.push_back(name.toStdString());
    return ListFolder::offered(names);
}

QComboBox *listChooser(const std::vector<ListFolder::Offered> &names, QWidget *parent)
{
    QStringList texts;
    for (const ListFolder::Offered &offered : names)
        texts.append(QString::fromStdString(offered.name));
    QComboBox *combo = Widgets::fileChooser(texts, parent);
    int row = 0;
    bool separated = false;
    for (const ListFolder::Offered &offered : names) {
        if (offered.conflictCopy) {
            if (!separated) {
                combo->insertSeparator(row++);
                separated = true;
            }
            const QString note = QStringLiteral("A conflict copy a sync tool made when two computers changed the list");
            combo->setItemData(row, note, Qt::ToolTipRole);
            combo->setItemData(row, QStringLiteral("conflict copy"), Qt::AccessibleDescriptionRole);
            QFont italic = combo->font();
            italic.setItalic(true);
            combo->setItemData(row, italic, Qt::FontRole);
        }
        ++row;
    }
    return combo;
}

QString failureText(const OpenResult &opened, Form form)
{
    if (const auto *error = std::get_if<ListError>(&opened))
        return QString::fromStdString(error->message);
    if (form == Form::Sealed)
        return QStringLiteral("Wrong Password, or the file is damaged");
    return QStringLiteral("Wrong Password");
}

QString working(const QString &what) { return QStringLiteral("%1…").arg(what); }

} // namespace ListWindows

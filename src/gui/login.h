#pragma once
// The sign-in: choosing a list file and proving its password, or starting a new list file.

#include "decode.h"
#include "listwindows.h"
#include "openlist.h"
#include "records.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Owns the sign-in window and the windows it opens; shows nothing itself.
class logui : public QObject {
    Q_OBJECT

public:
    // Watches `mainWindow` so that closing it abandons the sign-in.
    explicit logui(QWidget *mainWindow = nullptr);
    ~logui() override;

    void passwdchk();
    void subpasswd();
    void name_file();
    void create_file();
    void confirm_new();
    void new_file();

    // Set once the sign-in succeeded or a new file was started.
    std::optional<FileAndPass> fileandpass;
    // Set when the fourth wrong password ended the sign-in, which closes a moment later.
    bool lockedout = false;
    // How long the sign-in shows why it ends after the fourth wrong password.
    static constexpr int lockOutShown = 2000;
    bool isFinished() const { return finished_; }

    std::string filename;
    ListKey passtry = ListKey::plain();
    int intry = 0;

    QPointer<QWidget> loginframe;
    QLabel *logolbl = nullptr;
    QComboBox *filecombo = nullptr;
    QLineEdit *passent = nullptr;
    QPushButton *submitbtn = nullptr;
    QLabel *statuslbl = nullptr;
    QPushButton *newfilebtn = nullptr;

    QPointer<QDialog> nameframe;
    QLineEdit *nameent = nullptr;

    QPointer<QDialog> confirmframe;

signals:
    // The sign-in has ended: with a result, locked out, or abandoned.
    void finished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Tries the password on the file, with `reseal` for a list known sealed taken on the
    // user's word.
    void attempt(const std::string &path, const QString &name, const Password &password, bool reseal);
    // What a sign-in attempt gave: a list, a wrong password, or an error.
    void tried(const std::string &path, ListWindows::Opening opening);
    // The fourth wrong password: says why the program ends, then ends the sign-in.
    void lockOut(const QString &why, const std::string &path);
    void finish();
    void succeed(FileAndPass result);

    QPointer<QWidget> mainWindow_;
    bool finished_ = false;
    // A sealed list's key is being made from the password.
    bool opening_ = false;
};

namespace Login {

// Shows the sign-in window and runs a nested event loop until it ends. Gives the result, or
// nothing when the user closed the window or the fourth wrong password closed the main
// window, which `lockedOut` then tells.
std::optional<FileAndPass> run(QWidget *mainWindow, bool *lockedOut = nullptr);

} // namespace Login

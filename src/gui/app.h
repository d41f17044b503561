#pragma once
// The main window: the face of the open list, its list boxes, the link composer and the
// commands. The list itself, and every rule about editing and saving it, is OpenList's.
//
// The names are the program's own terse ones: "org" is a path, "ou" an extension, "a" an
// application; an "l" in front means remembered (lalst is the remembered choice of the
// application list box alst); "ent" is an entry, "lst" a list box, "btn" a button, "lbl" a
// label, "frame" a window; "sub..." carries out what a window asks.

#include "decode.h"
#include "listboxes.h"
#include "listdocument.h"
#include "listwindows.h"
#include "openlist.h"
#include "records.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QFileSystemWatcher;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;
struct CopyVerdict;

class App : public QWidget {
    Q_OBJECT

public:
    // Hands a link to the desktop, then calls `done` with what went wrong, or an empty text.
    using UrlOpener = std::function<void(const QString &link, std::function<void(const QString &error)> done)>;

    // Whether the window runs the sign-in itself, 100 ms after it is built, or is handed a
    // sign-in result through signIn (as tests and tools do).
    enum class SignIn { AtStart, Later };

    explicit App(SignIn when = SignIn::AtStart, QWidget *parent = nullptr);
    ~App() override;

    // What the program ends with once the window has closed: 1 after the fourth wrong
    // password at sign-in, else 0.
    int exitStatus() const { return exitStatus_; }

    // Opens links with xdg-open unless replaced, as tests do.
    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

    // Start-up and list refills.
    void cont();
    void login();
    // Takes over a sign-in result: what login does once the sign-in window has ended.
    void signIn(FileAndPass result);
    // Refills the list boxes from the records: initialize all three, orgupdate the paths and
    // extensions, ouupdate the extensions. Each shows what the remembered selections choose,
    // with the remembered row highlighted: what the link and the commands act on stays in sight.
    void initialize();
    void orgupdate();
    void ouupdate();

    // The poller and the link.
    void loop();
    void glink();
    void openurl();
    // Chooses a row of a list box, composes its link at once and opens it: what Return or a
    // double-click on a row does.
    void openrow(ListBox *list, int row);
    void copylink();

    // Shows only the applications whose name or URL holds the filter's text. The remembered
    // selections are records, not rows: what the link and the commands act on is as without it.
    void filterapps();

    // Editing.
    void addapp();
    void addorg();
    void addou();
    void rmapp();
    void rmorg();
    void rmou();
    // Takes back the last change of the list (Ctrl+Z), as an edit like any other.
    void undo();

    // Maintenance windows.
    void setpasswd();
    void chngpass();
    void exportfile();
    void encryptexport();
    void subexportfile();
    void importfile();
    void subimportfile();
    void filechange();
    void changefile();

    // Makes a secondary window over this one (Widgets::dialog) and keeps it in `slot`, for
    // the caller to fill and show with Widgets::raise: it closes with this window, and Escape
    // closes it. When the one in `slot` is open still, brings it to the front and gives nullptr.
    QDialog *openWindow(QPointer<QDialog> &slot, const QString &title);

    // The open list, kept live: edits apply at once, looks at its file and saves run in the
    // background. Its records, path and key as the window knows them.
    ListDocument document;
    const OpenList &list = document.list();
    const ::Apps &Apps = list.apps();
    const std::string &file = list.path();
    const ListKey &passtry = list.key();

    // Remembered selections of alst, olst and oulst.
    std::optional<int> lalst;
    std::optional<int> lolst;
    std::optional<int> loulst;

    std::string link;
    std::string llink;
    std::string http;
    int exencrypt = 0;

    // Main window controls.
    QLineEdit *aent = nullptr;
    QLineEdit *urlent = nullptr;
    QLineEdit *oent = nullptr;
    QLineEdit *ouent = nullptr;
    QPushButton *addappbtn = nullptr;
    QPushButton *addorgbtn = nullptr;
    QPushButton *addoubtn = nullptr;
    ListBox *alst = nullptr;
    ListBox *olst = nullptr;
    ListBox *oulst = nullptr;
    // What they show.
    AppListModel *alstmodel = nullptr;
    PartListModel *olstmodel = nullptr;
    PartListModel *oulstmodel = nullptr;
    QPushButton *rmappbtn = nullptr;
    QPushButton *rmorgbtn = nullptr;
    QPushButton *rmoubtn = nullptr;
    QRadioButton *nonebtn = nullptr;
    QRadioButton *httpbtn = nullptr;
    QRadioButton *httpsbtn = nullptr;
    QLineEdit *portent = nullptr;
    QPushButton *importfilebtn = nullptr;
    QPushButton *exportfilebtn = nullptr;
    QPlainTextEdit *url = nullptr;
    QPushButton *setpasswdbtn = nullptr;
    QPushButton *openurlbtn = nullptr;
    QPushButton *filechangebtn = nullptr;
    QLineEdit *filterent = nullptr;
    // How many applications the filter shows, while one is set.
    QLabel *filterlbl = nullptr;
    QTimer *filtertimer = nullptr;
    // Says what went wrong with a save or with opening a link, without blocking the window.
    QLabel *msglbl = nullptr;
    QTimer *poller = nullptr;
    // Watches the open list file and its folder for changes made elsewhere.
    QFileSystemWatcher *watcher = nullptr;

    // Set Password window.
    QPointer<QDialog> setpasswdframe;
    QLineEdit *curpassent = nullptr;
    QLineEdit *newpassent = nullptr;
    QLineEdit *confpassent = nullptr;
    QCheckBox *sealbox = nullptr;
    QLabel *setpasswdlbl = nullptr;

    // Export File window.
    QPointer<QDialog> exportframe;
    QLineEdit *expassent = nullptr;
    QCheckBox *encryptbox = nullptr;
    QCheckBox *exsealbox = nullptr;
    QLineEdit *exfilepassent = nullptr;
    QLineEdit *exnameent = nullptr;
    QLabel *exportlbl = nullptr;

    // Import File window.
    QPointer<QDialog> importframe;
    QLineEdit *imnameent = nullptr;
    QLineEdit *impassent = nullptr;
    QLabel *importlbl = nullptr;

    // The window that takes a password changed on another computer.
    QPointer<QDialog> retypeframe;
    QLineEdit *retypeent = nullptr;
    QLabel *retypelbl = nullptr;

    // Change File window.
    QPointer<QDialog> changeframe;
    QLineEdit *direent = nullptr;
    QComboBox *chfilecombo = nullptr;
    QLineEdit *chpassent = nullptr;
    QLabel *changelbl = nullptr;

signals:
    // The sign-in ended with a list; the poller runs from now on.
    void signedIn();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the message row says, so that a success clears only what it answers.
    enum class Said { Nothing, Link, List };

    // The secondary windows open now.
    QList<QDialog *> windows() const;
    // Highlights the remembered row of a list box, or nothing.
    void showRemembered(ListBox *list, std::optional<int> remembered);
    void showMessage(const QString &text, Said about = Said::List);
    // The buttons of the commands that need an open list.
    void setCommandsEnabled(bool enabled);
    // What the chosen row of a list box shows (a record, a path, an extension), or none.
    std::optional<int> selection(const ListBox *list) const;
    // Shows, and tells screen readers, how many applications the filter shows.
    void showFilterCount();
    // An arrow key on a prefix button: chooses the next or the previous one. False for any
    // other key or widget.
    bool chooseByArrow(QObject *watched, int key);
    // Chooses the first application shown, from the filter entry.
    void chooseFirstShown();
    Selection remembered() const { return {lalst, lolst, loulst}; }
    // Whether the remembered application is shown, so that a removal may act on it; says
    // why not when it isn't.
    bool chosenInSight();
    Chosen rememberedChoice() const { return list.chosen(remembered()); }
    // Runs a command on the list: what it changed is shown as the list tells it (changed),
    // and the message row says what the list said.
    EditResult command(const std::function<EditResult(OpenList &)> &edit, bool sayDid = false);
    // Shows what became of a command, once it is applied.
    void commanded(const EditResult &result, bool sayDid = false);
    // Shows what became of a command or of a look at the file: the message row says what the
    // list said.
    void shown(const EditResult &result, bool sayDid = false);
    // Follows a change of the list: the remembered choices as the list gives them, and the
    // list boxes that show what changed.
    void changedList(const EditResult &result);
    // Runs `then` once no save runs, with whether everything is on disk.
    void whenSaved(std::function<void(bool saved)> then);
    // Takes in a change made elsewhere, when the watcher sees one.
    void takeInChanges();
    void watch();
    // Shows a message ending in a link that runs `run`.
    void offer(const QString &text, const QString &action, std::function<void()> run);
    // Looks at the conflict copies beside the list, one at a time, once the list is there and
    // read: a copy made from a version this computer remembers is merged at once (each side's
    // additions and removals standing), one without is offered for the adding merge, and one
    // that brings nothing is moved out of the way once the file holds all it had.
    void lookForCopies();
    void tookCopy(CopyVerdict verdict, std::size_t more);
    void putCopyAside(const std::string &copy, const QString &said, std::size_t more);
    void mergecopy(const std::string &copy);
    // The window that takes a password changed elsewhere.
    void retypepassword();
    void subretypepassword();
    // Writes the export once its key is made.
    void exportTo(const std::string &path, const ListKey &key);
    // Appends what an import opened, or says why not.
    void imported(const std::string &path, Decode::Unlocked opened);
    // Goes on with another list file once it opened, or says why it didn't.
    void switchTo(const std::string &path, ListWindows::Opening opened);
    // Remembers a list opened sealed; says so in the message row when it can't.
    void rememberSealed(const ListKey &key);
    // Asks before an action that would drop a change that is not saved: false when it
    // asked, and `again` runs the action once the user says "Yes".
    bool unsavedChangeMayGo(const QString &question, std::function<void()> again);

    UrlOpener opener_;
    // The window closes once the save that runs now is on disk.
    bool closeAfterSave_ = false;
    // What the last command said: what its look and save in the background find is said
    // after it, while it still shows.
    QString commandSaid_;
    bool signInAtStart_;
    int exitStatus_ = 0;
    Said said_ = Said::Nothing;
    bool dropUnsaved_ = false;
    // What the link in the message row does, while there is one.
    std::function<void()> offered_;
    // The conflict copy that link merges, if it does.
    std::string offeredCopy_;
    // Conflict copies: to be looked at once a look at the list has run; one is being judged;
    // those passed over (under another password); what was said of those taken in.
    bool copiesDue_ = false;
    bool copyBusy_ = false;
    int copiesWaitedFor_ = 0; // looks while the list was not there

    std::vector<std::string> passedOver_;
    std::vector<std::string> takingIn_; // merged here, to be moved aside once saved
    QString copiesSaid_;
};

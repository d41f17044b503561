#pragma once
// The main window: the open list, its list boxes, the link composer and the commands.

#include "records.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTimer;

class App : public QWidget {
    Q_OBJECT

public:
    // Hands a link to the desktop; false when it could not be handed over.
    using UrlOpener = std::function<bool(const QString &link)>;

    explicit App(QWidget *parent = nullptr);
    ~App() override;

    // Opens links with xdg-open unless replaced, as tests do.
    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }

    // Start-up and list refills.
    void cont();
    void login();
    void initialize();
    void orgupdate();
    void ouupdate();

    // The poller and the link.
    void loop();
    void glink();
    void openurl();

    // Editing.
    void addapp();
    void addorg();
    void addou();
    void rmapp();
    void rmorg();
    void rmou();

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

    // The open list.
    ::Apps Apps;
    std::string file;
    std::string passtry;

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
    QListWidget *alst = nullptr;
    QListWidget *olst = nullptr;
    QListWidget *oulst = nullptr;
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
    // Says what went wrong with a save or with opening a link, without blocking the window.
    QLabel *msglbl = nullptr;
    QTimer *poller = nullptr;

    // Set Password window.
    QPointer<QWidget> setpasswdframe;
    QLineEdit *curpassent = nullptr;
    QLineEdit *newpassent = nullptr;
    QLineEdit *confpassent = nullptr;
    QLabel *setpasswdlbl = nullptr;

    // Export File window.
    QPointer<QWidget> exportframe;
    QLineEdit *expassent = nullptr;
    QCheckBox *encryptbox = nullptr;
    QLineEdit *exfilepassent = nullptr;
    QLineEdit *exnameent = nullptr;
    QLabel *exportlbl = nullptr;

    // Import File window.
    QPointer<QWidget> importframe;
    QLineEdit *imnameent = nullptr;
    QLineEdit *impassent = nullptr;
    QLabel *importlbl = nullptr;

    // Change File window.
    QPointer<QWidget> changeframe;
    QLineEdit *direent = nullptr;
    QComboBox *chfilecombo = nullptr;
    QLineEdit *chpassent = nullptr;
    QLabel *changelbl = nullptr;

signals:
    // The sign-in ended with a list; the poller runs from now on.
    void signedIn();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QList<QWidget *> secondaryWindows() const;
    // Writes the open list over its file; a failure is shown and nothing in memory is lost.
    bool save();
    void showMessage(const QString &text);
    void setCommandsEnabled(bool enabled);
    // The current selection of a list box, or none.
    static std::optional<int> selection(const QListWidget *list);
    const AppRecord *rememberedApp() const;
    const PathEntry *rememberedPath() const;

    UrlOpener opener_;
};

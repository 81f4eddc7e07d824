#pragma once
// The robot's home once signed in: the account panel (avatar, status, nickname, signature,
// forum buttons, release notes and versions), the buttons of the other windows, the friend
// and group lists, and the tray icon. It shows what it is told and reports what the person
// does; the desktop (ui/desktop.h) takes it to the core.

#include <QList>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

#include "foundation/screen.h"
#include "skin/skin.h"

namespace Ui {
class MainWindow;
}

class QTreeView;

namespace lanxi::ui {

class ContactListModel;
class QtScreen;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Shows the screen's calls that belong to this window as they come from the core.
    void Follow(const QtScreen& screen);

    void ShowSignature(const QString& signature);
    void ShowAvatar(const QByteArray& pictureBytes);
    void ShowOwnNick(const QString& nick);
    void ShowLatestVersion(const QString& version);
    // Shows the entry without acting on it.
    void ShowStatus(int statusIndex);
    void SetBoxCaption(const QString& caption);
    void SetListRows(ContactList list, int rows);
    void SetListCell(ContactList list, int row, int column, const QString& text);
    // The main background picture, the 25-pixel status bar without panes and the panel look.
    void ApplySkin();
    // While the service does not answer (`answering` false) the status bar says so with
    // `text`; answering again empties it.
    void ShowSessionState(bool answering, const QString& text);

    ContactListModel& Friends() const { return *m_friends; }
    ContactListModel& Groups() const { return *m_groups; }
    QSystemTrayIcon& Tray() const { return *m_tray; }

    // Lets the close request through once the desktop has run the close sequence.
    void AllowClose() { m_closeAllowed = true; }
    // The close is under way: the controls are disabled and the status bar says so until the
    // process ends.
    void ShowClosing();

    // Whether a system tray is there to hold the window when it is minimised (asked at each
    // minimising; tests replace it).
    void SetTrayCheck(std::function<bool()> trayAvailable) { m_trayAvailable = std::move(trayAvailable); }

Q_SIGNALS:
    void statusChosen(int statusIndex);
    void forumRequested();
    void forumIntroRequested();
    void picturesRequested();
    void inboxRequested();
    void settingsRequested();
    void friendsReloadRequested();
    void groupsReloadRequested();
    void conversationChosen(lanxi::ContactList list, int row);
    // The person confirmed the close question.
    void closeConfirmed();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void OnTray(QSystemTrayIcon::ActivationReason reason);
    void HideToTray();
    void SetUpList(QTreeView* view, ContactListModel* model, lanxi::ContactList list);
    void ShowStatusBarPanes();

    std::unique_ptr<Ui::MainWindow> m_ui;
    ContactListModel* m_friends = nullptr;
    ContactListModel* m_groups = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    skin::StatusBar* m_statusBar = nullptr;
    QColor m_theme;
    QString m_sessionNotice;  // empty while the service answers
    QString m_closingNotice;  // set once the close is under way
    std::function<bool()> m_trayAvailable;
    // The secondary windows that went to the tray with this one, to come back with it.
    QList<QPointer<QWidget>> m_hiddenWithMe;
    bool m_shown = false;
    bool m_skinned = false;
    bool m_closeAllowed = false;
    bool m_closeConfirmed = false;  // the close sequence runs: no second question
};

}  // namespace lanxi::ui

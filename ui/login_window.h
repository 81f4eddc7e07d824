#pragma once
// The first window: account number, password and login status; 登录 (or Enter in the
// password box) asks for a login, 论坛 for the forum. What a login does is the desktop's
// business (ui/desktop.h); this window only shows and takes the texts.

#include <QWidget>
#include <memory>

#include "skin/skin.h"

namespace Ui {
class LoginWindow;
}

namespace lanxi::ui {

class LoginWindow : public QWidget {
    Q_OBJECT
public:
    explicit LoginWindow(QWidget* parent = nullptr);
    ~LoginWindow() override;

    QString Account() const;
    QString Password() const;
    int StatusIndex() const;
    void SetAccount(const QString& account);
    void SetPassword(const QString& password);
    // The remembered login when the window opens; only boxes still empty are filled. A
    // remembered password shows masked (it belongs to that account: editing the account
    // clears it); the environment's password is never shown, the empty box says it is used.
    void ShowRemembered(const QString& account, const QString& password, bool environmentPassword);
    // The password box still holds the remembered password as it was filled in.
    bool PasswordRemembered() const;
    // The password box is empty and the environment's password is to be used.
    bool UsesEnvironmentPassword() const;
    // Trims spaces at both ends of the account and the password and writes them back.
    void TrimTexts();
    // The status bar's first pane: "最新版本：" and the version (empty while unknown).
    void ShowLatestVersion(const QString& version);
    QString LatestVersionText() const;

Q_SIGNALS:
    void loginRequested();
    void forumRequested();
    // The person closed the window: the program ends.
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::LoginWindow> m_ui;
    skin::StatusBar* m_statusBar = nullptr;
    QColor m_theme;
    bool m_shown = false;
    bool m_passwordRemembered = false;
    bool m_environmentPassword = false;
};

}  // namespace lanxi::ui

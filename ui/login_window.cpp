/*
 * Builds the login form and turns its widgets' input into the window's signals and getters. Two
 * flags track where the password came from: m_passwordRemembered is set only by ShowRemembered and
 * cleared by typing in either box, an account edit also emptying the password, while
 * m_environmentPassword makes an empty password box mean the environment's password. The status
 * bar's first pane carries the latest version, empty until ShowLatestVersion is given one.
 */
#include "ui/login_window.h"

#include <QCloseEvent>
#include <QRegularExpressionValidator>

#include "app/update_notice.h"
#include "ui/window_effects.h"
#include "ui_login_window.h"

namespace lanxi::ui {

LoginWindow::LoginWindow(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::LoginWindow>()) {
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("[岚汐]挂机助手V") + QString::fromLatin1(kRunningVersion));
    // Invisible until the entrance animation fades it in.
    setWindowOpacity(0.0);

    // Digits only, at most 11 and possibly none: "12345678901" is taken, a twelfth digit or a
    // letter is refused.
    m_ui->编辑框1->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,11}")), m_ui->编辑框1));
    m_ui->编辑框2->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    m_ui->组合框1->setCurrentIndex(1);

    // Read once; the panel here and every later status bar update use this colour.
    m_theme = skin::ThemeColour(QStringLiteral("login_background"));
    skin::SetBackground(this, QStringLiteral("login_background"));
    skin::ApplyPanel(m_ui->分组框1, m_theme);
    m_statusBar = new skin::StatusBar(this);
    layout()->addWidget(m_statusBar);
    // Fills the first pane with the bare label until a version is known.
    ShowLatestVersion({});

    connect(m_ui->按钮1, &QPushButton::clicked, this, &LoginWindow::loginRequested);
    connect(m_ui->编辑框2, &QLineEdit::returnPressed, this, &LoginWindow::loginRequested);
    // Enter after the account number goes on to the password, as in any login form.
    connect(m_ui->编辑框1, &QLineEdit::returnPressed, m_ui->编辑框2,
            [this] { m_ui->编辑框2->setFocus(Qt::TabFocusReason); });
    connect(m_ui->按钮2, &QPushButton::clicked, this, &LoginWindow::forumRequested);
    // A password the person types is theirs; the remembered one goes with its account.
    connect(m_ui->编辑框2, &QLineEdit::textEdited, this, [this] { m_passwordRemembered = false; });
    connect(m_ui->编辑框1, &QLineEdit::textEdited, this, [this] {
        // A password the person typed stays when the account changes; only a remembered one is
        // cleared.
        if (!m_passwordRemembered) return;
        m_passwordRemembered = false;
        m_ui->编辑框2->clear();
    });
    setMinimumSize(341, 204);
}

LoginWindow::~LoginWindow() = default;

QString LoginWindow::Account() const { return m_ui->编辑框1->text(); }
QString LoginWindow::Password() const { return m_ui->编辑框2->text(); }
int LoginWindow::StatusIndex() const { return m_ui->组合框1->currentIndex(); }
void LoginWindow::SetAccount(const QString& account) { m_ui->编辑框1->setText(account); }
void LoginWindow::SetPassword(const QString& password) { m_ui->编辑框2->setText(password); }

void LoginWindow::ShowRemembered(const QString& account, const QString& password, bool environmentPassword) {
    // A box already typed into is never overwritten.
    if (m_ui->编辑框1->text().isEmpty()) m_ui->编辑框1->setText(account);
    // If the person had typed another account, the remembered password is not shown for it.
    if (!password.isEmpty() && m_ui->编辑框2->text().isEmpty() && m_ui->编辑框1->text() == account) {
        m_ui->编辑框2->setText(password);
        m_passwordRemembered = true;
    }
    // Updated even when neither box was filled.
    m_environmentPassword = environmentPassword;
    m_ui->编辑框2->setPlaceholderText(environmentPassword ? QStringLiteral("使用环境变量中的密码") : QString());
}

// The text check covers a box emptied by SetPassword, which does not fire textEdited and so leaves
// the flag set.
bool LoginWindow::PasswordRemembered() const { return m_passwordRemembered && !m_ui->编辑框2->text().isEmpty(); }

bool LoginWindow::UsesEnvironmentPassword() const {
    // Any text in the password box, typed or remembered, wins over the environment's password.
    return m_environmentPassword && m_ui->编辑框2->text().isEmpty();
}

void LoginWindow::TrimTexts() {
    m_ui->编辑框1->setText(m_ui->编辑框1->text().trimmed());
    // setText fires no textEdited, so trimming keeps both flags as they were.
    m_ui->编辑框2->setText(m_ui->编辑框2->text().trimmed());
}

void LoginWindow::ShowLatestVersion(const QString& version) {
    skin::Pane pane;
    pane.width = 700;
    pane.text = QStringLiteral("最新版本：") + version;
    pane.colour = QColor(255, 0, 255);
    // Only the first pane has text and a width; the other three are left default.
    m_statusBar->SetPanes({pane, {}, {}, {}}, m_theme);
}

QString LoginWindow::LatestVersionText() const {
    QLabel* pane = m_statusBar->PaneLabel(0);
    // With no label for the first pane the text is empty.
    return pane ? pane->text() : QString();
}

void LoginWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The entrance animation plays on the first show only, not each time the window is shown
    // again.
    if (!m_shown) {
        m_shown = true;
        EntranceAnimation(this);
    }
}

void LoginWindow::closeEvent(QCloseEvent* event) {
    // The desktop plays the exit animation and ends the program.
    event->ignore();
    Q_EMIT closeRequested();
}

}  // namespace lanxi::ui

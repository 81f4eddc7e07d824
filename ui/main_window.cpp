/*
 * The signed-in main window: the constructor builds the tray icon, the account labels, two contact
 * list models and a hidden status bar, and wires buttons and lists to signals the desktop listens
 * to. Follow connects a QtScreen's signals to the Show and Set slots with queued connections, so
 * updates from core threads reach the widgets on the window's own thread. ShowStatusBarPanes picks
 * the status bar text from two notices, and the closing notice wins over the session notice; the
 * bar appears only after ApplySkin or ShowClosing. Minimising sends the window and its visible
 * secondary windows to the tray, and a tray click brings them back. A close is refused until
 * AllowClose, and the person is asked only once.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTimer>

#include <utility>

#include "app/update_notice.h"
#include "ui/contact_list_model.h"
#include "ui/message_box.h"
#include "ui/qt_screen.h"
#include "ui/window_effects.h"
#include "ui_main_window.h"

namespace lanxi::ui {

namespace {

// Shown in the first transparent label of the account panel.
const QString kReleaseNotes = QStringLiteral(
    "更新日志：\n\n1、添加查询“掉线”情况功能\n2、软件界面优化\n\n统计数据避免与上次重合，建议使用前先清空统计数据记录");

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::MainWindow>()) {
    m_ui->setupUi(this);
    // The running version is read as Latin-1 and used in both the tray tooltip and the version
    // label.
    const QString version = QString::fromLatin1(kRunningVersion);

    // Parented to the window, so it is destroyed with it; it is shown at once and stays visible
    // while the window is in the tray.
    m_tray = new QSystemTrayIcon(skin::TrayIcon(), this);
    m_tray->setObjectName(QStringLiteral("托盘图标"));
    m_tray->setToolTip(QStringLiteral("【岚汐】挂机助手V%1正在运行中").arg(version));
    m_tray->show();
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::OnTray);
    // The default check asks Qt again at each minimising; SetTrayCheck can replace it.
    m_trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };

    // It exists, invisible, until its first show fades it in.
    setWindowOpacity(0.0);
    setWindowTitle(QStringLiteral("【岚汐】机器人"));
    m_ui->透明标签1->setText(kReleaseNotes);
    m_ui->透明标签2->setText(QStringLiteral("当前版本：") + version);
    // Stays empty until ShowLatestVersion fills it.
    m_ui->透明标签3->clear();

    // Both lists share one model type and differ only in their column caption.
    m_friends = new ContactListModel(QStringLiteral("昵称"), this);
    m_groups = new ContactListModel(QStringLiteral("名称"), this);
    // The ContactList value travels with each click into conversationChosen, so a receiver can
    // tell which list the row index belongs to.
    SetUpList(m_ui->好友列表框, m_friends, ContactList::Friends);
    SetUpList(m_ui->群号列表, m_groups, ContactList::Groups);

    // `activated` fires only on the person's choice, so ShowStatus setting the index never echoes
    // back as statusChosen.
    connect(m_ui->组合框1, &QComboBox::activated, this, &MainWindow::statusChosen);
    connect(m_ui->按钮4, &QPushButton::clicked, this, &MainWindow::forumRequested);
    connect(m_ui->按钮5, &QPushButton::clicked, this, &MainWindow::forumIntroRequested);
    connect(m_ui->按钮3, &QPushButton::clicked, this, &MainWindow::picturesRequested);
    connect(m_ui->按钮2, &QPushButton::clicked, this, &MainWindow::inboxRequested);
    connect(m_ui->按钮1, &QPushButton::clicked, this, &MainWindow::settingsRequested);
    connect(m_ui->标签3, &ClickableLabel::pressed, this, &MainWindow::friendsReloadRequested);
    connect(m_ui->标签4, &ClickableLabel::pressed, this, &MainWindow::groupsReloadRequested);

    // Added last to the layout and kept hidden until ApplySkin or ShowClosing shows it.
    m_statusBar = new skin::StatusBar(this);
    layout()->addWidget(m_statusBar);
    m_statusBar->hide();
}

// Defaulted here, where Ui::MainWindow is a complete type, as the unique_ptr needs.
MainWindow::~MainWindow() = default;

void MainWindow::Follow(const QtScreen& screen) {
    // The screen emits from core threads; a queued slot runs later on this window's thread, so
    // widgets are never touched from another thread.
    constexpr auto queued = Qt::QueuedConnection;
    connect(&screen, &QtScreen::signatureShown, this, &MainWindow::ShowSignature, queued);
    connect(&screen, &QtScreen::avatarShown, this, &MainWindow::ShowAvatar, queued);
    connect(&screen, &QtScreen::ownNickShown, this, &MainWindow::ShowOwnNick, queued);
    connect(&screen, &QtScreen::latestVersionShown, this, &MainWindow::ShowLatestVersion, queued);
    connect(&screen, &QtScreen::statusShown, this, &MainWindow::ShowStatus, queued);
    connect(&screen, &QtScreen::boxCaptionChanged, this, &MainWindow::SetBoxCaption, queued);
    connect(&screen, &QtScreen::listRowsChanged, this, &MainWindow::SetListRows, queued);
    connect(&screen, &QtScreen::listCellChanged, this, &MainWindow::SetListCell, queued);
    connect(&screen, &QtScreen::sessionStateShown, this, &MainWindow::ShowSessionState, queued);
}

void MainWindow::SetUpList(QTreeView* view, ContactListModel* model, lanxi::ContactList list) {
    view->setModel(model);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setStretchLastSection(true);
    // Pixel widths of the first three columns; the last section stretches over whatever is left.
    view->setColumnWidth(0, 36);
    view->setColumnWidth(1, 96);
    view->setColumnWidth(2, 96);
    // A click opens the conversation; so do Enter and a double click (`activated`). Opening
    // the same one twice only shows the send window again.
    auto open = [this, list](const QModelIndex& index) {
        // A click on empty space gives an invalid index and emits nothing.
        if (index.isValid()) Q_EMIT conversationChosen(list, index.row());
    };
    connect(view, &QTreeView::clicked, this, open);
    connect(view, &QTreeView::activated, this, open);
}

void MainWindow::ShowSignature(const QString& signature) { m_ui->签名框->setText(signature); }

// Bytes that do not decode as a picture clear the avatar instead of leaving the previous one.
void MainWindow::ShowAvatar(const QByteArray& pictureBytes) {
    QPixmap picture;
    if (picture.loadFromData(pictureBytes))
        m_ui->图片框1->setPixmap(picture);
    else
        m_ui->图片框1->clear();
}

void MainWindow::ShowOwnNick(const QString& nick) { m_ui->标签2->setText(nick); }

void MainWindow::ShowLatestVersion(const QString& version) {
    m_ui->透明标签3->setText(QStringLiteral("最新版本：") + version);
}

// An out-of-range index, such as -1 or the entry count, is ignored and the current entry stays.
void MainWindow::ShowStatus(int statusIndex) {
    // setCurrentIndex does not count as the person's choice (that is `activated`).
    if (statusIndex >= 0 && statusIndex < m_ui->组合框1->count()) m_ui->组合框1->setCurrentIndex(statusIndex);
}

void MainWindow::SetBoxCaption(const QString& caption) { m_ui->按钮2->setText(caption); }

// Any list other than Friends is sent to the groups model.
void MainWindow::SetListRows(ContactList list, int rows) {
    (list == ContactList::Friends ? m_friends : m_groups)->SetRows(rows);
}

void MainWindow::SetListCell(ContactList list, int row, int column, const QString& text) {
    (list == ContactList::Friends ? m_friends : m_groups)->SetCell(row, column, text);
}

// Runs once; later calls return at once. The theme colour read here colours every pane set
// afterwards.
void MainWindow::ApplySkin() {
    if (m_skinned) return;
    m_skinned = true;
    m_theme = skin::ThemeColour(QStringLiteral("main_background"));
    skin::SetBackground(this, QStringLiteral("main_background"));
    skin::ApplyPanel(m_ui->分组框1, m_theme);
    ShowStatusBarPanes();
    m_statusBar->show();
}

// The notice is stored even before the skin, so it is not lost while the bar is still hidden.
void MainWindow::ShowSessionState(bool answering, const QString& text) {
    m_sessionNotice = answering ? QString() : text;
    // Before the skin the bar is hidden; ApplySkin shows the notice then.
    if (m_skinned) ShowStatusBarPanes();
}

// With a session notice set and the close under way, only the closing notice is shown; with both
// empty, the bar gets no panes.
void MainWindow::ShowStatusBarPanes() {
    const QString& text = m_closingNotice.isEmpty() ? m_sessionNotice : m_closingNotice;
    if (text.isEmpty()) {
        m_statusBar->SetPanes({}, m_theme);
        return;
    }
    skin::Pane notice;
    notice.width = -1;
    notice.text = text;
    notice.colour = QColor(255, 210, 80);
    m_statusBar->SetPanes({notice}, m_theme);
}

// Only direct children are disabled, and the status bar stays enabled so its notice still reads
// normally.
void MainWindow::ShowClosing() {
    // The controls, not the window: a message box over a disabled window would be disabled
    // too, and the library question may still come.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!child->isWindow() && child != m_statusBar) child->setEnabled(false);
    // Never cleared, so later session notices cannot replace it.
    m_closingNotice = QStringLiteral("正在注销，请稍候……");
    ShowStatusBarPanes();
    m_statusBar->show();
}

// Only the first show runs the entrance animation that lifts the opacity set in the constructor;
// showing again from the tray skips it.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        EntranceAnimation(this);
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimised: out of the taskbar, into the tray (the icon stays all along). Without a tray
    // the window is minimised as any other, or nothing would bring it back.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_trayAvailable && m_trayAvailable())
        QTimer::singleShot(0, this, [this] {
            // Deferred to the event loop so the state change completes first, then checked again
            // in case the window was restored in between.
            if (isMinimized()) HideToTray();
        });
}

// The list is rebuilt on each minimising; only visible top-level children are recorded, as
// QPointers, so any deleted meanwhile are skipped on return.
void MainWindow::HideToTray() {
    m_hiddenWithMe.clear();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isWindow() && child->isVisible()) {
            m_hiddenWithMe.append(child);
            child->hide();
        }
    hide();
}

// Only a plain click counts; the context menu and other activation reasons do nothing.
void MainWindow::OnTray(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger) return;
    showNormal();
    raise();
    activateWindow();
    // Taking the list empties it, so a later tray click does not show again windows the person
    // closed in between.
    for (const QPointer<QWidget>& window : std::exchange(m_hiddenWithMe, {}))
        if (window) window->show();
}

// A close is accepted only after AllowClose; every other request is refused here.
void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_closeAllowed) {
        event->accept();
        return;
    }
    event->ignore();
    // While the close sequence runs, a further close request does nothing and asks nothing.
    if (m_closeConfirmed) return;
    if (MessageBox::OkCancel(this, QStringLiteral("【岚汐】友情提示："), QStringLiteral("您确定要关闭【岚汐】机器人吗？")))
    {
        m_closeConfirmed = true;
        Q_EMIT closeConfirmed();
    }
}

}  // namespace lanxi::ui

#include "ui/send_window.h"

#include <QCloseEvent>
#include <QPointer>

#include <utility>

#include "ui/gbk.h"
#include "ui/window_place.h"
#include "ui_send_window.h"

namespace lanxi::ui {

namespace {
const QString kChooseFirst = QStringLiteral("请先在主窗口的好友或群列表中点选一个对话");
// The send workers drop what is queued while auto-reply is off; the person should know.
const QString kNotSent = QStringLiteral("消息未发出：设置里的“启动自动回复”未开启");
}

SendWindow::SendWindow(RobotApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app), m_ui(std::make_unique<Ui::SendWindow>()), m_core(this) {
    m_ui->setupUi(this);
    CloseOnEscape(this);
    setWindowOpacity(220.0 / 255.0);
    // Until a conversation is chosen there is nobody to send to: the button says so instead
    // of taking the text and doing nothing.
    m_ui->按钮8->setEnabled(false);
    m_ui->按钮8->setToolTip(kChooseFirst);
    m_ui->编辑框1->setPlaceholderText(kChooseFirst);
    m_ui->状态标签->hide();
    connect(m_ui->按钮8, &QPushButton::clicked, this, &SendWindow::Send);
}

SendWindow::~SendWindow() = default;

void SendWindow::Choose(ContactList list, int row, const QString& name, const QWidget* anchor) {
    if (row < 0) return;
    m_core.Call([this, list, row, name = ToGbk(name)] { return m_app.ChooseConversation(list, row, name); },
                [this, anchor = QPointer<QWidget>(const_cast<QWidget*>(anchor))](Conversation conversation) {
                    if (conversation.Kind == Conversation::None) return;  // the list changed meanwhile
                    ShowConversation(conversation);
                    ShowBeside(this, anchor, 3);
                });
}

void SendWindow::ShowConversation(const Conversation& conversation) {
    m_conversation = conversation;
    m_ui->标签1->setText(QStringLiteral("与 ") + FromGbk(conversation.Name) + QStringLiteral(" 聊天中"));
    m_ui->按钮8->setEnabled(true);
    m_ui->按钮8->setToolTip(QString());
    m_ui->编辑框1->setPlaceholderText(QString());
    ShowStatusText({});
}

void SendWindow::Send() {
    if (m_conversation.Kind == Conversation::None) return;
    const QString typed = m_ui->编辑框1->toPlainText();
    // Line breaks go out as CR LF, as the encoder expects them.
    std::string text = ToGbkCrLf(typed);
    // An empty text is refused by the core with its message; otherwise the box empties at once
    // so that a second click cannot queue the same text twice.
    if (!typed.isEmpty()) m_ui->编辑框1->clear();
    m_core.Call(
        [this, conversation = m_conversation, text = std::move(text)] {
            bool queued = m_app.Send(conversation, text);
            return std::pair{queued, queued && !m_app.AutoReplyOn()};
        },
        [this, typed](std::pair<bool, bool> outcome) {
            auto [queued, dropped] = outcome;
            if (queued) {
                ShowStatusText(dropped ? kNotSent : QString());
                Q_EMIT sent();
            } else if (!typed.isEmpty() && m_ui->编辑框1->toPlainText().isEmpty()) {
                m_ui->编辑框1->setPlainText(typed);
            }
        });
}

void SendWindow::ShowStatusText(const QString& text) {
    m_ui->状态标签->setText(text);
    m_ui->状态标签->setVisible(!text.isEmpty());
}

QString SendWindow::StatusText() const { return m_ui->状态标签->text(); }

void SendWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
    m_ui->编辑框1->clear();
    ShowStatusText({});
}

}  // namespace lanxi::ui

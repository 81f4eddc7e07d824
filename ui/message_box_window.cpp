#include "ui/message_box_window.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>

#include "ui/gbk.h"
#include "ui/qt_screen.h"
#include "ui/window_place.h"
#include "ui_message_box_window.h"

namespace lanxi::ui {

namespace {

// The reply line is kept beside the message, out of the text the export writes.
constexpr int kReplyRole = Qt::UserRole + 1;
// The reply's first line, cut to this many characters: the line says what was answered, the
// send log holds it whole.
constexpr int kReplyShown = 60;

QString ReplyLine(const QString& reply, const QString& source) {
    qsizetype end = 0;
    while (end < reply.size() && reply[end] != u'\r' && reply[end] != u'\n') ++end;
    QString shown = reply.left(end);
    if (shown.size() > kReplyShown || shown.size() < reply.size())
        shown = shown.left(kReplyShown) + QStringLiteral("……");
    return QStringLiteral("回复：") + shown + QStringLiteral("（来源：") + source + QStringLiteral("）");
}

}  // namespace

MessageBoxWindow::MessageBoxWindow(RobotApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app), m_ui(std::make_unique<Ui::MessageBoxWindow>()), m_core(this) {
    m_ui->setupUi(this);
    CloseOnEscape(this);
    setWindowOpacity(220.0 / 255.0);
    m_rows.setColumnCount(3);
    m_rows.setHorizontalHeaderLabels({QStringLiteral("类型"), QStringLiteral("时间"), QStringLiteral("信息内容")});
    QTreeView* list = m_ui->超级列表框1;
    list->setModel(&m_rows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnWidth(0, 90);
    list->setColumnWidth(1, 60);
    // The content column takes the rest and never more: a long message is elided instead of
    // widening the list, so selecting it cannot scroll 类型 out of sight.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMinimumWidth(296);
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
        if (current.isValid()) ShowDetail(current.row());
    });
    connect(m_ui->按钮1, &QPushButton::clicked, this, &MessageBoxWindow::Export);
    connect(m_ui->按钮2, &QPushButton::clicked, this, &MessageBoxWindow::Clear);
}

MessageBoxWindow::~MessageBoxWindow() = default;

void MessageBoxWindow::Follow(const QtScreen& screen) {
    connect(&screen, &QtScreen::inboxRowAdded, this, &MessageBoxWindow::AddRow, Qt::QueuedConnection);
    // Queued on the same connection kind as the row, so the reply always finds its row.
    connect(&screen, &QtScreen::inboxReplyShown, this, &MessageBoxWindow::ShowReply, Qt::QueuedConnection);
}

void MessageBoxWindow::AddRow(const QString& label, const QString& time, const QString& text) {
    m_rows.insertRow(0, {new QStandardItem(label), new QStandardItem(time), new QStandardItem(text)});
    m_newest = m_rows.index(0, 2);
}

void MessageBoxWindow::ShowReply(const QString& reply, const QString& source) {
    if (!m_newest.isValid()) return;
    m_rows.setData(m_newest, ReplyLine(reply, source), kReplyRole);
    if (m_ui->超级列表框1->currentIndex().row() == m_newest.row()) ShowDetail(m_newest.row());
}

void MessageBoxWindow::ShowDetail(int row) {
    QStandardItem* message = m_rows.item(row, 2);
    QString text = message->text().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QString reply = message->data(kReplyRole).toString();
    if (!reply.isEmpty()) text += QStringLiteral("\n") + reply;
    m_ui->编辑框1->setPlainText(text);
}

void MessageBoxWindow::Open(const QWidget* anchor) {
    m_core.Call([this] { m_app.OpenInbox(); });
    ShowBeside(this, anchor, 1);
}

void MessageBoxWindow::Export() {
    std::vector<InboxRow> rows;
    for (int row = 0; row < m_rows.rowCount(); ++row)
        rows.push_back({ToGbk(m_rows.item(row, 0)->text()), ToGbk(m_rows.item(row, 1)->text()),
                        ToGbk(m_rows.item(row, 2)->text())});
    // The core writes the file and shows either outcome.
    m_ui->按钮1->setEnabled(false);
    m_core.Call([this, rows = std::move(rows)] { (void)m_app.ExportInbox(rows); },
                [this] { m_ui->按钮1->setEnabled(true); });
}

void MessageBoxWindow::Clear() {
    m_rows.removeRows(0, m_rows.rowCount());
    m_ui->编辑框1->clear();
}

void MessageBoxWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

}  // namespace lanxi::ui

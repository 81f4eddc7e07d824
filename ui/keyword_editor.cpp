/*
 * Connects the keyword editor's list and boxes to the core. A BoundRowEditor keeps the two-column
 * model and the boxes in step, and each of its cell, add and delete signals becomes one call on
 * the window's CoreCaller, with the text converted to GBK first. Load and Discard ask the core for
 * rows and hand the result to ShowRows, which refills the list; Save only writes what the earlier
 * calls already gave the core.
 */
#include "ui/keyword_editor.h"

#include <QCloseEvent>

#include "ui/gbk.h"
#include "ui/list_editing.h"
#include "ui/window_place.h"
#include "ui_keyword_editor.h"

namespace lanxi::ui {

KeywordEditor::KeywordEditor(RobotApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app), m_ui(std::make_unique<Ui::KeywordEditor>()), m_core(this) {
    m_ui->setupUi(this);
    CloseOnEscape(this);
    // 220 of 255, so the window is about 86% opaque.
    setWindowOpacity(220.0 / 255.0);
    m_model.setColumnCount(2);
    m_model.setHorizontalHeaderLabels({QStringLiteral("关键词"), QStringLiteral("回复消息")});
    // The boxes map to the model's columns in order: 编辑框3 edits the keyword, 编辑框4 the reply.
    m_editor = new BoundRowEditor(m_ui->关键词列表, &m_model, {m_ui->编辑框3, m_ui->编辑框4}, this);
    m_ui->关键词列表->setColumnWidth(0, 100);
    m_ui->关键词列表->setColumnWidth(1, 200);

    // Every edit reaches the core on its own, which keeps the unsaved state the main window's
    // close asks about: a keystroke converts one cell, not the whole library.
    connect(m_editor, &BoundRowEditor::cellChanged, this, [this](int row, int column, const QString& text) {
        // The conversion runs here, when the call is queued, so the lambda carries only the GBK
        // copy.
        m_core.Call([this, row, column, text = ToGbk(text)]() mutable {
            m_app.EditLibraryCell(static_cast<std::size_t>(row), column, std::move(text));
        });
    });
    connect(m_editor, &BoundRowEditor::rowAdded, this, [this](const QStringList& cells) {
        // QStringList::value gives an empty string for a missing cell, so a short list still makes
        // a full pair.
        m_core.Call([this, pair = ReplyPair{ToGbk(cells.value(0)), ToGbk(cells.value(1))}]() mutable {
            m_app.AddLibraryRow(std::move(pair));
        });
    });
    connect(m_editor, &BoundRowEditor::rowDeleted, this,
            [this](int row) { m_core.Call([this, row] { m_app.DeleteLibraryRow(static_cast<std::size_t>(row)); }); });
    connect(m_ui->标签1, &QPushButton::clicked, this,
            [this] { m_editor->Add({QStringLiteral("-关键词-"), QStringLiteral("-回复-")}, false); });
    connect(m_ui->标签2, &QPushButton::clicked, m_editor, &BoundRowEditor::DeleteCurrent);
    connect(m_ui->按钮3, &QPushButton::clicked, this, &KeywordEditor::Save);
    connect(m_ui->按钮2, &QPushButton::clicked, this, &KeywordEditor::Discard);
}

KeywordEditor::~KeywordEditor() = default;

void KeywordEditor::Load() {
    // The rows LibraryRows returns are handed to ShowRows.
    m_core.Call([this] { return m_app.LibraryRows(); }, [this](std::vector<ReplyPair> rows) { ShowRows(rows); });
}

void KeywordEditor::ShowRows(const std::vector<ReplyPair>& rows) {
    std::vector<QStringList> cells;
    for (const ReplyPair& pair : rows) cells.push_back({FromGbk(pair.keyword), FromGbk(pair.reply)});
    // SetRows leaves no row current and empties both boxes.
    m_editor->SetRows(cells);
}

void KeywordEditor::Save() {
    // SaveLibrary's result is dropped; the window is already hidden whether or not the save
    // succeeds.
    hide();
    // The window's calls run in order, so every edit has reached the core before this.
    m_core.Call([this] { (void)m_app.SaveLibrary(); });
}

void KeywordEditor::Discard() {
    hide();
    // The reloaded rows replace the list, so the edits are gone when the window is next shown.
    m_core.Call([this] { return m_app.ReloadLibrary(); }, [this](std::vector<ReplyPair> rows) { ShowRows(rows); });
}

void KeywordEditor::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window alive; closing acts exactly like 取消.
    event->ignore();
    Discard();
}

}  // namespace lanxi::ui

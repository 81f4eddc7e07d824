/*
 * Shows the core's settings, group rules and plugin list in the settings window, and gathers them
 * back when it closes. Each core call goes through m_core.Call: one function asks m_app, and where
 * an answer matters, a second puts the result into the widgets. ShowPlugins rebuilds the plugin
 * rows under m_fillingPlugins, so the model's itemChanged signals during filling are not taken as
 * ticks. Three boxes are corrected by the core's rules when they lose focus, caught in
 * eventFilter. Load must have run before showEvent reads the plugin list again.
 */
#include "ui/settings_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHeaderView>

#include "ui/gbk.h"
#include "ui/list_editing.h"
#include "ui/plain_text.h"
#include "ui/qt_screen.h"
#include "ui/window_place.h"
#include "ui_settings_window.h"

namespace lanxi::ui {

namespace {

// 220 of 255 on the 0-255 scale, about 0.863.
constexpr double kOpacity = 220.0 / 255.0;

// The column count follows the captions, but widths are set only for as many columns as `widths`
// lists; the rest keep the view's default.
void SetColumns(QStandardItemModel& model, QTreeView* view, const QStringList& captions, const QList<int>& widths) {
    model.setColumnCount(static_cast<int>(captions.size()));
    model.setHorizontalHeaderLabels(captions);
    view->setModel(&model);
    for (int column = 0; column < widths.size(); ++column) view->setColumnWidth(column, widths[column]);
}

// The trigger column joins start, hint and end while still in GBK and converts once: start "[",
// hint "text", end "]" gives "[text]".
QString Trigger(const PluginEntry& entry) {
    return FromGbk(entry.triggerStart + entry.triggerHint + entry.triggerEnd);
}

// A plugin taken out of service at run time: its row greyed like a file that did not load,
// its tick kept as it is until 刷新 loads the plugins again.
void GreyOut(const QList<QStandardItem*>& items, const QString& reason) {
    const QString tip = PlainToolTip(reason);
    for (QStandardItem* item : items) {
        // Only ItemIsEnabled is cleared, so a tick stays checkable and ShowPluginFailure and
        // PluginItemChanged still see it as a loaded plugin's row.
        item->setFlags(item->flags() & ~Qt::ItemIsEnabled);
        item->setToolTip(tip);
    }
}

}  // namespace

SettingsWindow::SettingsWindow(RobotApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app), m_ui(std::make_unique<Ui::SettingsWindow>()), m_core(this) {
    m_ui->setupUi(this);
    CloseOnEscape(this);
    setWindowOpacity(kOpacity);

    // Seven captions with seven widths; the first, untitled column holds the tick.
    SetColumns(m_plugins, m_ui->接口列表, {QString(), QStringLiteral("文件名"), QStringLiteral("名称"), QStringLiteral("格式"),
                                       QStringLiteral("版本"), QStringLiteral("作者"), QStringLiteral("简介")},
               {20, 60, 75, 50, 45, 75, 120});
    m_ui->接口列表->header()->setStretchLastSection(true);
    // Connected before any rows exist; ShowPlugins silences its own changes through
    // m_fillingPlugins.
    connect(&m_plugins, &QStandardItemModel::itemChanged, this, &SettingsWindow::PluginItemChanged);

    m_rules.setColumnCount(3);
    m_rules.setHorizontalHeaderLabels({QStringLiteral("要管理的群"), QStringLiteral("黑名成员"), QStringLiteral("拒绝理由")});
    m_ruleEditor = new BoundRowEditor(m_ui->群管列表, &m_rules, {m_ui->编辑框9, m_ui->编辑框8, m_ui->编辑框10}, this);
    m_ui->群管列表->setColumnWidth(0, 100);
    m_ui->群管列表->setColumnWidth(1, 160);
    m_ui->群管列表->setColumnWidth(2, 150);

    // An emptied colour box shows "0" as a placeholder only: what is typed next replaces it
    // instead of following it (a "0" in front made every colour typed then "FFFFFF").
    m_ui->编辑框1->setPlaceholderText(QStringLiteral("0"));
    // Ticking random colour disables the colour box, and unticking enables it again.
    connect(m_ui->选择框1, &QCheckBox::toggled, m_ui->编辑框1, [this](bool ticked) { m_ui->编辑框1->setEnabled(!ticked); });
    // Each of these three boxes is corrected in eventFilter when it loses focus.
    for (QWidget* box : {static_cast<QWidget*>(m_ui->编辑框1), static_cast<QWidget*>(m_ui->编辑框7),
                         static_cast<QWidget*>(m_ui->过滤列表1)})
        box->installEventFilter(this);

    connect(m_ui->按钮4, &QPushButton::clicked, this, &SettingsWindow::keywordEditorRequested);
    // A new rule starts with placeholder texts for group, member and reason.
    connect(m_ui->按钮2, &QPushButton::clicked, this,
            [this] { m_ruleEditor->Add({QStringLiteral("群号"), QStringLiteral("成员"), QStringLiteral("理由")}, true); });
    connect(m_ui->按钮3, &QPushButton::clicked, m_ruleEditor, &BoundRowEditor::DeleteCurrent);
    connect(m_ui->标签8, &QPushButton::clicked, this, [this] {
        // The button stays disabled while the rescan runs, so further clicks cannot start a second
        // one; it comes back with the new rows.
        m_ui->标签8->setEnabled(false);
        m_core.Call([this] { return m_app.RescanPlugins(); },
                    [this](std::vector<PluginRow> rows) {
                        ShowPlugins(rows);
                        m_ui->标签8->setEnabled(true);
                    });
    });
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::Load() {
    // Set before the calls, so a showEvent from now on reads the plugin list as well.
    m_loaded = true;
    // Form and rules come in one snapshot; the plugin list comes by a separate call.
    m_core.Call([this] { return m_app.ReadSettings(); },
                [this](SettingsSnapshot snapshot) {
                    ShowForm(snapshot.Form);
                    ShowRules(snapshot.Rules);
                });
    m_core.Call([this] { return m_app.PluginList(); }, [this](std::vector<PluginRow> rows) { ShowPlugins(rows); });
}

void SettingsWindow::ShowForm(const SettingsForm& form) {
    m_ui->过滤列表1->setPlainText(FromGbk(form.Blacklist));
    m_ui->主人号码框->setText(FromGbk(form.OwnerAccounts));
    m_ui->编辑框5->setText(FromGbk(form.RobotName));
    m_ui->选择框4->setChecked(form.LearningMode);
    m_ui->选择框3->setChecked(form.MemberNotices);
    // An index outside the combo box's items becomes -1, so no size is chosen: with five items,
    // index 7 gives -1.
    m_ui->组合框1->setCurrentIndex(form.FontSizeIndex >= 0 && form.FontSizeIndex < m_ui->组合框1->count() ? form.FontSizeIndex : -1);
    m_ui->选择框1->setChecked(form.UseRandomColour);
    m_ui->编辑框1->setText(FromGbk(form.Colour));
    // setChecked above can fire the toggled handler, which enables the box by the tick alone; this
    // line comes after it, so the core's ColourEditable still decides.
    m_ui->编辑框1->setEnabled(form.ColourEditable && !form.UseRandomColour);
    m_ui->选择框5->setChecked(form.Bold);
    m_ui->选择框6->setChecked(form.Italic);
    m_ui->选择框7->setChecked(form.Underline);
    m_ui->编辑框7->setText(FromGbk(form.ReplyChance));
    m_ui->编辑框2->setText(FromGbk(form.DefaultReply));
    m_ui->编辑框6->setText(FromGbk(form.ShakeReply));
    m_ui->选择框8->setChecked(form.GroupAdmin);
    m_ui->选择框9->setChecked(form.AutoAccept);
    m_ui->选择框2->setChecked(form.AutoReply);
}

void SettingsWindow::ShowRules(const std::vector<GroupRule>& rules) {
    std::vector<QStringList> rows;
    // One row per rule, in the column order groups, members, reason.
    for (const GroupRule& rule : rules) rows.push_back({FromGbk(rule.groups), FromGbk(rule.members), FromGbk(rule.reason)});
    m_ruleEditor->SetRows(rows);
}

void SettingsWindow::ShowPlugins(const std::vector<PluginRow>& rows) {
    // Stays true for the whole rebuild, so the itemChanged signals raised by setCheckState and the
    // added rows never reach the core as ticks.
    m_fillingPlugins = true;
    // PluginItemChanged sends a row's position as the plugin's index, so rows are added in the
    // order of `rows`.
    m_plugins.removeRows(0, m_plugins.rowCount());
    for (const PluginRow& row : rows) {
        const PluginEntry& entry = row.Entry;
        QList<QStandardItem*> items;
        // Every row has a tick item in column 0, but only a loaded plugin's tick is checkable.
        auto* tick = new QStandardItem();
        items.append(tick);
        if (row.Skipped) {
            // A file that did not load: greyed, and the reason is its tooltip.
            const QString reason = FromGbk(row.Reason);
            // Seven items for the seven columns: tick, file, "(未载入)" as the name, three empty
            // cells, and the reason as the description.
            items << new QStandardItem(FromGbk(entry.file)) << new QStandardItem(QStringLiteral("(未载入)"))
                  << new QStandardItem() << new QStandardItem() << new QStandardItem() << new QStandardItem(reason);
            for (QStandardItem* item : items) {
                // With no flags at all, the row is neither enabled nor checkable, so
                // ShowPluginFailure and PluginItemChanged pass over it.
                item->setFlags(Qt::NoItemFlags);
                item->setToolTip(PlainToolTip(reason));
            }
        } else {
            tick->setCheckable(true);
            tick->setCheckState(entry.enabled ? Qt::Checked : Qt::Unchecked);
            // The tick can be toggled, but its empty text cannot be edited.
            tick->setEditable(false);
            items << new QStandardItem(FromGbk(entry.file)) << new QStandardItem(FromGbk(entry.name))
                  << new QStandardItem(Trigger(entry)) << new QStandardItem(FromGbk(entry.version))
                  << new QStandardItem(FromGbk(entry.author)) << new QStandardItem(FromGbk(entry.description));
            // The tick column has no caption, so its accessible text names it.
            tick->setData(QStringLiteral("启用"), Qt::AccessibleTextRole);
            // A plugin the core already reports as failed is greyed the same way as one that fails
            // later.
            if (!entry.failure.empty()) GreyOut(items, FromGbk(entry.failure));
        }
        m_plugins.appendRow(items);
    }
    // File name, name and trigger wide enough to read; the description takes what is left.
    for (int column = 1; column <= 3; ++column) m_ui->接口列表->resizeColumnToContents(column);
    m_fillingPlugins = false;
}

void SettingsWindow::Follow(const QtScreen& screen) {
    // Queued, so each failure is handled on this window's thread in the order the screen emitted
    // it.
    connect(&screen, &QtScreen::pluginFailureShown, this, &SettingsWindow::ShowPluginFailure, Qt::QueuedConnection);
}

void SettingsWindow::ShowPluginFailure(const QString& file, const QString& reason) {
    // Every matching row is greyed, not only the first; with the list not yet read, nothing
    // changes.
    for (int row = 0; row < m_plugins.rowCount(); ++row) {
        // A skipped file has the same name column but no tick.
        if (!m_plugins.item(row, 0)->isCheckable() || m_plugins.item(row, 1)->text() != file) continue;
        QList<QStandardItem*> items;
        for (int column = 0; column < m_plugins.columnCount(); ++column) items.append(m_plugins.item(row, column));
        GreyOut(items, reason);
    }
}

void SettingsWindow::PluginItemChanged(QStandardItem* item) {
    // Reacts only to the person's ticks: changes made during filling, other columns and the
    // flagless ticks of skipped rows are ignored.
    if (m_fillingPlugins || item->column() != 0 || !item->isCheckable()) return;
    // The row's position is the index the core receives.
    const auto index = static_cast<std::size_t>(item->row());
    const bool enabled = item->checkState() == Qt::Checked;
    // No answer is needed: the result of SetPluginEnabled is dropped and no second function is
    // given.
    m_core.Call([this, index, enabled] { (void)m_app.SetPluginEnabled(index, enabled); });
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A plugin may have failed since the list was read: it shows greyed with its reason.
    if (m_loaded)
        m_core.Call([this] { return m_app.PluginList(); }, [this](std::vector<PluginRow> rows) { ShowPlugins(rows); });
}

// The mirror of ShowForm: each widget is read back into a SettingsForm, with texts converted to
// GBK.
SettingsForm SettingsWindow::GatherForm() const {
    SettingsForm form;
    form.Blacklist = ToGbk(m_ui->过滤列表1->toPlainText());
    form.OwnerAccounts = ToGbk(m_ui->主人号码框->text());
    form.RobotName = ToGbk(m_ui->编辑框5->text());
    form.LearningMode = m_ui->选择框4->isChecked();
    form.MemberNotices = m_ui->选择框3->isChecked();
    form.FontSizeIndex = m_ui->组合框1->currentIndex();
    // The random-colour tick goes in through SetRandomColour, before the colour text is set.
    form.SetRandomColour(m_ui->选择框1->isChecked());
    form.Colour = ToGbk(m_ui->编辑框1->text());
    form.Bold = m_ui->选择框5->isChecked();
    form.Italic = m_ui->选择框6->isChecked();
    form.Underline = m_ui->选择框7->isChecked();
    form.ReplyChance = ToGbk(m_ui->编辑框7->text());
    form.DefaultReply = ToGbk(m_ui->编辑框2->text());
    form.ShakeReply = ToGbk(m_ui->编辑框6->text());
    form.GroupAdmin = m_ui->选择框8->isChecked();
    form.AutoAccept = m_ui->选择框9->isChecked();
    form.AutoReply = m_ui->选择框2->isChecked();
    return form;
}

std::vector<GroupRule> SettingsWindow::GatherRules() const {
    std::vector<GroupRule> rules;
    for (const QStringList& row : m_ruleEditor->Rows())
        rules.push_back({ToGbk(row.value(0)), ToGbk(row.value(1)), ToGbk(row.value(2))});
    return rules;
}

// The core's ColourOnLeave rewrites the typed colour, and the box shows its result, converted
// through GBK both ways.
void SettingsWindow::LeaveColour() { m_ui->编辑框1->setText(FromGbk(ColourOnLeave(ToGbk(m_ui->编辑框1->text())))); }

void SettingsWindow::LeaveChance() { m_ui->编辑框7->setText(FromGbk(ChanceOnLeave(ToGbk(m_ui->编辑框7->text())))); }

void SettingsWindow::LeaveBlacklist() {
    // The list goes to the core with CR LF line breaks, as a multi-line box is kept there.
    const std::string fixed = BlacklistOnLeave(ToGbkCrLf(m_ui->过滤列表1->toPlainText()));
    // The box is rewritten only when the result differs from its text.
    if (FromGbk(fixed) != m_ui->过滤列表1->toPlainText()) m_ui->过滤列表1->setPlainText(FromGbk(fixed));
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_ui->编辑框1) LeaveColour();
        else if (watched == m_ui->编辑框7) LeaveChance();
        else if (watched == m_ui->过滤列表1) LeaveBlacklist();
    }
    // After any correction, the event passes on to the base handling, so the watched box still
    // receives its focus-out.
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    // Only hidden: the values stay for the next showing. A box closed with the cursor still
    // in it is corrected by the save, and shows what was saved once the core answers.
    event->ignore();
    hide();
    // Form and rules are gathered on the UI thread at the moment of closing. Only the form is
    // shown back from the saved snapshot, and `saved` is emitted after the core's answer.
    m_core.Call([this, form = GatherForm(), rules = GatherRules()] { return m_app.CloseSettings(form, rules); },
                [this](SettingsSnapshot saved) {
                    ShowForm(saved.Form);
                    Q_EMIT this->saved();
                });
}

}  // namespace lanxi::ui

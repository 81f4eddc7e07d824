// The settings window: its leave rules, the rule list with its boxes, the plugin ticks and
// skipped files, and the close that saves and puts the settings into use.

#include "ui/settings_window.h"

#include <filesystem>
#include <fstream>

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTreeView>

#include "foundation/charsets.h"
#include "ui/gbk.h"
#include "windows_fixture.h"

namespace lanxi::test {
namespace {

namespace fs = std::filesystem;
using ui::SettingsWindow;

// A missing or wrongly typed child records a non-fatal failure naming it and returns null, so a
// caller that dereferences the result needs its own ASSERT_NE first, as the accessible-name loop
// does.
template <typename T>
T* Find(QWidget& window, const QString& name) {
    T* widget = window.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name.toStdString();
    return widget;
}

// Sends the focus-out straight to the box, so the box runs its leave rule without any other widget
// taking focus and whether or not it held focus before.
void Leave(QWidget* box) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
}

// Binary mode keeps "\r\n" line ends and GBK bytes as written, for byte-exact comparison; a
// missing file gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the settings window lazily, on the first call to Window(); TearDown destroys it before
// the base fixture resets the app it was built on.
class SettingsWindowTest : public WindowsTest {
protected:
    SettingsWindow& Window() {
        // The first call signs in, starts the app, loads and shows the window, and waits for its
        // core calls. Tests that write plugin files before their first Window() call rely on this,
        // so the load reads those files.
        if (!m_window) {
            m_window = std::make_unique<SettingsWindow>(StartedApp());
            m_window->Load();
            m_window->show();
            EXPECT_TRUE(Settle(*m_window));
        }
        return *m_window;
    }
    void TearDown() override {
        m_window.reset();
        WindowsTest::TearDown();
    }
    // Every helper goes through Window(), so calling any of them first creates the window.
    QTreeView* Rules() { return Find<QTreeView>(Window(), QStringLiteral("群管列表")); }
    QLineEdit* Box(const char16_t* name) { return Find<QLineEdit>(Window(), QString::fromUtf16(name)); }
    // An out-of-range row gives invalid indexes, so its three cells read as empty strings.
    QStringList Row(int row) {
        auto* model = Rules()->model();
        return {model->index(row, 0).data().toString(), model->index(row, 1).data().toString(),
                model->index(row, 2).data().toString()};
    }
    void Click(const char16_t* name) {
        QTest::mouseClick(Find<QPushButton>(Window(), QString::fromUtf16(name)), Qt::LeftButton);
    }
    // The row editor follows the view's current row, so this makes the boxes edit that row.
    void Select(int row) { Rules()->setCurrentIndex(Rules()->model()->index(row, 0)); }

    std::unique_ptr<SettingsWindow> m_window;
};

TEST_F(SettingsWindowTest, ControlsAreFoundByNameTextAndLabel) {
    SettingsWindow& window = Window();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("【岚汐】- 设置"));
    auto* tabs = Find<QTabWidget>(window, QStringLiteral("选择夹1"));
    // ASSERT, because the loop below indexes five titles.
    ASSERT_EQ(tabs->count(), 5);
    const QStringList titles = {QStringLiteral("基本"), QStringLiteral("限制"), QStringLiteral("插件"),
                                QStringLiteral("消息"), QStringLiteral("群管")};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tabs->tabText(i), titles[i]);

    struct Named {
        const char16_t* object;
        const char16_t* accessible;
    };
    for (const Named& named :
         {Named{u"编辑框5", u"机器人姓名"}, Named{u"编辑框1", u"颜色"}, Named{u"编辑框7", u"群回复几率"},
          Named{u"编辑框6", u"窗口抖动回复"}, Named{u"编辑框2", u"无关键词默认回复"}, Named{u"编辑框9", u"要管理的群"},
          Named{u"编辑框8", u"黑名成员"}, Named{u"编辑框10", u"拒绝理由"}, Named{u"主人号码框", u"主人号码"}}) {
        QLineEdit* box = Box(named.object);
        // Find only EXPECTs, and the next line dereferences the box.
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(box)->text(QAccessible::Name),
                  QString::fromUtf16(named.accessible));
    }
    for (const char16_t* list : {u"接口列表", u"群管列表"}) {
        auto* view = Find<QTreeView>(window, QString::fromUtf16(list));
        EXPECT_FALSE(view->accessibleName().isEmpty());
        // The tester stays on the model, so any later change in this test that breaks the model's
        // rules fails at once.
        CheckModel(view->model());
    }
    EXPECT_FALSE(Find<QPlainTextEdit>(window, QStringLiteral("过滤列表1"))->accessibleName().isEmpty());
    EXPECT_EQ(Find<QPushButton>(window, QStringLiteral("按钮4"))->text(), QStringLiteral("词库编辑"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(Find<QPushButton>(window, QStringLiteral("标签8")))
                  ->text(QAccessible::Name),
              QStringLiteral("刷新"));
    auto* plugins = Find<QTreeView>(window, QStringLiteral("接口列表"));
    // The first column's caption is empty; it holds the plugin's tick.
    const QStringList captions = {QString(),
                                  QStringLiteral("文件名"),
                                  QStringLiteral("名称"),
                                  QStringLiteral("格式"),
                                  QStringLiteral("版本"),
                                  QStringLiteral("作者"),
                                  QStringLiteral("简介")};
    for (int column = 0; column < captions.size(); ++column)
        EXPECT_EQ(plugins->model()->headerData(column, Qt::Horizontal).toString(), captions[column]);
    // Loaded from no settings file: the defaults.
    EXPECT_EQ(Box(u"编辑框5")->text(), QStringLiteral("卓R"));
    EXPECT_EQ(Find<QComboBox>(window, QStringLiteral("组合框1"))->currentText(), QStringLiteral("10"));
    EXPECT_TRUE(Find<QCheckBox>(window, QStringLiteral("选择框2"))->isChecked());
}

TEST_F(SettingsWindowTest, LeaveRulesOfColourChanceAndBlacklist) {
    QLineEdit* colour = Box(u"编辑框1");
    QLineEdit* chance = Box(u"编辑框7");
    struct Case {
        QLineEdit* box;
        const char16_t* typed;
        const char16_t* left;
    };
    // Each case clears the box, commits the typed text, leaves the box, and compares the text it
    // leaves. For the chance box "250", "0", "-5" and "" all end as "100", while "50%" keeps 50
    // and full-width "１２" becomes 12; colour "c71585" ends upper-cased, and any text that is not
    // six hexadecimal digits ends as FFFFFF.
    const Case cases[] = {
        {chance, u"250", u"100"},       {chance, u"50%", u"50"},        {chance, u"0", u"100"},
        {chance, u"-5", u"100"},        {chance, u" 7x", u"7"},         {chance, u"", u"100"},
        {chance, u"１２", u"12"},       {colour, u"c71585", u"C71585"}, {colour, u"abc", u"FFFFFF"},
        {colour, u"zzzzzz", u"FFFFFF"}, {colour, u"红绿蓝", u"FFFFFF"},  // six bytes, but not six hexadecimal digits
    };
    for (const Case& c : cases) {
        // Without the clear, the commit would insert into the previous case's text.
        c.box->clear();
        Type(c.box, QString::fromUtf16(c.typed));
        Leave(c.box);
        EXPECT_EQ(c.box->text(), QString::fromUtf16(c.left)) << QString::fromUtf16(c.typed).toStdString();
    }

    // Clearing the colour shows "0" at once; what is typed next replaces it.
    colour->setText(QStringLiteral("C71585"));
    colour->selectAll();
    QTest::keyClick(colour, Qt::Key_Backspace);
    // An empty box may show "0" as its placeholder rather than its text, so either one is
    // accepted.
    EXPECT_EQ(colour->displayText().isEmpty() ? colour->placeholderText() : colour->text(), QStringLiteral("0"));
    QTest::keyClicks(colour, QStringLiteral("00ff00"));
    Leave(colour);
    EXPECT_EQ(colour->text(), QStringLiteral("00FF00"));
    colour->clear();
    Leave(colour);
    EXPECT_EQ(colour->text(), QStringLiteral("FFFFFF"));

    // Ticking 选择框1 greys the colour box; a second click enables it again.
    auto* randomTick = Find<QCheckBox>(Window(), QStringLiteral("选择框1"));
    QTest::mouseClick(randomTick, Qt::LeftButton);
    EXPECT_FALSE(colour->isEnabled());
    QTest::mouseClick(randomTick, Qt::LeftButton);
    EXPECT_TRUE(colour->isEnabled());

    auto* blacklist = Find<QPlainTextEdit>(Window(), QStringLiteral("过滤列表1"));
    blacklist->setPlainText(QStringLiteral("111\n222\n333"));
    Leave(blacklist);
    // One number per line becomes a comma-separated list on leaving.
    EXPECT_EQ(blacklist->toPlainText(), QStringLiteral("111,222,333"));
}

TEST_F(SettingsWindowTest, ClosingSavesWhatTheBoxesHoldAndTheRobotUsesIt) {
    SettingsWindow& window = Window();
    Box(u"编辑框5")->setText(QStringLiteral("小岚"));
    // The cursor stays in each box: the close runs their leave rules all the same.
    Box(u"编辑框7")->setText(QStringLiteral("250"));
    Box(u"编辑框1")->setText(QStringLiteral("abc"));
    Find<QPlainTextEdit>(window, QStringLiteral("过滤列表1"))->setPlainText(QStringLiteral("123\n456"));
    Box(u"主人号码框")->setText(QStringLiteral("9876"));
    Box(u"编辑框2")->setText(QStringLiteral("听不懂"));
    QTest::mouseClick(Find<QCheckBox>(window, QStringLiteral("选择框8")), Qt::LeftButton);

    window.close();
    // The close hides the window but keeps the object, so its boxes can still be read below.
    EXPECT_FALSE(window.isVisible());
    ASSERT_TRUE(Settle(window));
    EXPECT_EQ(Box(u"编辑框7")->text(), QStringLiteral("100"));
    EXPECT_EQ(Box(u"编辑框1")->text(), QStringLiteral("FFFFFF"));

    // The expected lines are GBK bytes, as the header explains; GbkToUtf8 is used only for the
    // failure message.
    const std::string saved = ReadFile(m_temp.Root() / "config/zrset.ini");
    for (const char* line : {"不回复的号码=123,456\r\n", "主人号码=9876\r\n", "机器人姓名=小岚\r\n", "回复几率=100\r\n",
                             "颜色=FFFFFF\r\n", "默认回复=听不懂\r\n", "启用=真\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << GbkToUtf8(line) << " in\n" << GbkToUtf8(saved);
    // rfind from position 0 matches only at the start, so the file must begin with this section
    // header.
    EXPECT_EQ(saved.rfind("[号码设置]", 0), 0u);

    // The captured settings answer the next message: the default reply for a friend.
    sim::Event message;
    // The message comes from the owner's number, which the close just saved as 主人号码=9876 only if
    // 9876 is that number; the expected reply is the saved 默认回复.
    message.uin = sim::defaults::kOwnerUin;
    message.content = {sim::TextPiece(U8(u8"随便说说"))};
    ASSERT_TRUE(Sim().Inject(sim::defaults::kAccount, message));
    ASSERT_TRUE(WaitForSends("send_buddy_msg2", 1));
    EXPECT_EQ(Sim().Sends().back().text, U8(u8"听不懂"));
}

TEST_F(SettingsWindowTest, RuleListAddsEditsDeletesAndSavesByteForByte) {
    SettingsWindow& window = Window();
    auto* model = Rules()->model();
    // Each click of 按钮2 adds a placeholder rule; neither sets a current row.
    Click(u"按钮2");
    Click(u"按钮2");
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(Row(1), (QStringList{QStringLiteral("群号"), QStringLiteral("成员"), QStringLiteral("理由")}));
    EXPECT_FALSE(Rules()->currentIndex().isValid()) << "添加 leaves the current row";

    // Editing the boxes changes only the selected row, letter by letter.
    Select(0);
    Box(u"编辑框9")->selectAll();
    // keyClicks sends one keystroke per character, so the row is updated on each one; selectAll
    // makes the first key replace the placeholder.
    QTest::keyClicks(Box(u"编辑框9"), QStringLiteral("164158750"));
    EXPECT_EQ(Row(0)[0], QStringLiteral("164158750"));
    EXPECT_EQ(Row(1)[0], QStringLiteral("群号"));

    // A pair typed while a row is selected and then added goes into a new row; the selected
    // row keeps what it held when it was selected.
    Select(1);
    // setText sends no textEdited, so emptying the boxes this way does not change the selected
    // row.
    Box(u"编辑框9")->setText(QString());
    QTest::keyClicks(Box(u"编辑框9"), QStringLiteral("555"));
    Box(u"编辑框8")->setText(QString());
    QTest::keyClicks(Box(u"编辑框8"), QStringLiteral("[t*]"));
    // 编辑框10 is left empty, so the added rule takes the placeholder 理由 for that cell.
    Box(u"编辑框10")->setText(QString());
    Click(u"按钮2");
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(Row(1), (QStringList{QStringLiteral("群号"), QStringLiteral("成员"), QStringLiteral("理由")}));
    EXPECT_EQ(Row(2), (QStringList{QStringLiteral("555"), QStringLiteral("[t*]"), QStringLiteral("理由")}));
    EXPECT_EQ(Rules()->currentIndex().row(), 2) << "the boxes now edit the added row";
    QTest::keyClicks(Box(u"编辑框10"), QStringLiteral("!"));
    EXPECT_EQ(Row(2)[2], QStringLiteral("理由!"));
    // clear() changes no row; the A and the Backspace are real edits, leaving the cell empty
    // rather than a placeholder.
    Box(u"编辑框10")->clear();
    QTest::keyClick(Box(u"编辑框10"), Qt::Key_A);
    QTest::keyClick(Box(u"编辑框10"), Qt::Key_Backspace);
    EXPECT_EQ(Row(2)[2], QString());

    // Deleting the third of five selects the second; deleting the only rule empties the boxes.
    Click(u"按钮2");
    Click(u"按钮2");
    Select(2);
    Click(u"按钮3");
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(Rules()->currentIndex().row(), 1);
    EXPECT_EQ(Box(u"编辑框9")->text(), QStringLiteral("群号"));
    // Deleting the first row makes the new first row current.
    Select(0);
    Click(u"按钮3");
    EXPECT_EQ(Rules()->currentIndex().row(), 0);
    EXPECT_EQ(Box(u"编辑框8")->text(), QStringLiteral("成员"));
    // Keep the first two rules only: "群号/成员/理由" at 0 was row 1 before; the other 2 go.
    Select(2);
    Click(u"按钮3");
    Select(1);
    Click(u"按钮3");
    ASSERT_EQ(model->rowCount(), 1);

    window.close();
    ASSERT_TRUE(Settle(window));
    // Each cell is one line, joined by "\r\n" with no line end after the last cell.
    EXPECT_EQ(ReadFile(m_temp.Root() / "config/group.ini"), std::string("群号\r\n成员\r\n理由"));

    // The closed window still works: deleting the last rule empties the boxes.
    Select(0);
    Click(u"按钮3");
    EXPECT_EQ(model->rowCount(), 0);
    EXPECT_TRUE(Box(u"编辑框9")->text().isEmpty());
    EXPECT_TRUE(Box(u"编辑框10")->text().isEmpty());
    Click(u"按钮3");  // nothing current: nothing happens

    // A new placeholder rule whose third cell is emptied by a keystroke; the save writes that
    // empty cell as one space.
    Click(u"按钮2");
    Select(0);
    Box(u"编辑框10")->selectAll();
    QTest::keyClick(Box(u"编辑框10"), Qt::Key_Backspace);
    window.close();
    ASSERT_TRUE(Settle(window));
    EXPECT_EQ(ReadFile(m_temp.Root() / "config/group.ini"), std::string("群号\r\n成员\r\n "))
        << "an empty cell is one space";
}

TEST_F(SettingsWindowTest, PluginTicksApplyAtOnceAreSavedAtTheCloseAndSkippedFilesShowWhy) {
    // Into the plugin folder that SetUp created, before Window() loads the list.
    fs::copy_file(fs::path(LANXI_BINARY_DIR) / "examples/plugin/reverse.zrp.so",
                  m_temp.Root() / "plugin/reverse.zrp.so");
    // A file name is outside text: its markup must show as typed, in the list and the tooltip.
    const QString broken = QStringLiteral("<b>broken&amp;.zrp.so");
    // The file is not a library, so the load skips it and lists it with a reason.
    std::ofstream(m_temp.Root() / "plugin/<b>broken&amp;.zrp.so") << "not a library";
    // A state file holding "1" ticks the plugin.
    std::ofstream(m_temp.Root() / "plugin/reverse.zrp.so.ini") << "1";
    SettingsWindow& window = Window();
    auto* list = Find<QTreeView>(window, QStringLiteral("接口列表"));
    auto* model = qobject_cast<QStandardItemModel*>(list->model());
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->rowCount(), 2);

    // The registered plugin first, ticked from its state file.
    QStandardItem* tick = model->item(0, 0);
    EXPECT_EQ(model->item(0, 1)->text(), QStringLiteral("reverse.zrp.so"));
    EXPECT_TRUE(tick->isCheckable());
    EXPECT_EQ(tick->checkState(), Qt::Checked);

    // The skipped file: greyed, the reason as tooltip, read as plain text.
    EXPECT_EQ(model->item(1, 1)->text(), broken);
    EXPECT_FALSE(model->item(1, 1)->isEnabled());
    EXPECT_FALSE(model->item(1, 0)->isCheckable());
    const QString tip = model->item(1, 1)->toolTip();
    // The tooltip may be rich text; turned back into plain text it must equal the reason shown in
    // column 6, with the markup in the name kept as typed.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(tip).toPlainText(), model->item(1, 6)->text()) << tip.toStdString();

    // Unticking applies at once but writes nothing yet; 刷新 brings back the file's tick.
    tick->setCheckState(Qt::Unchecked);
    ASSERT_TRUE(Settle(window));
    EXPECT_FALSE(m_app->PluginList()[0].Entry.enabled) << "in use at once";
    EXPECT_EQ(ReadFile(m_temp.Root() / "plugin/reverse.zrp.so.ini"), "1");
    // 刷新 reloads from the files, whose state file still holds "1".
    Click(u"标签8");
    ASSERT_TRUE(Settle(window));
    ASSERT_EQ(model->rowCount(), 2);
    // Fetched again, since the refresh may have replaced the items.
    tick = model->item(0, 0);
    EXPECT_EQ(tick->checkState(), Qt::Checked);

    // Unticked again, the close writes it.
    tick->setCheckState(Qt::Unchecked);
    window.close();
    ASSERT_TRUE(Settle(window));
    // The close writes the tick that is in use.
    EXPECT_EQ(ReadFile(m_temp.Root() / "plugin/reverse.zrp.so.ini"), "0");
}

TEST_F(SettingsWindowTest, APluginThatFailedAtRunTimeIsGreyedWithItsReason) {
    fs::copy_file(fs::path(LANXI_BINARY_DIR) / "tests/plugin_fixtures/crash.zrp.so",
                  m_temp.Root() / "plugin/crash.zrp.so");
    std::ofstream(m_temp.Root() / "plugin/crash.zrp.so.ini") << "1";
    SettingsWindow& window = Window();
    auto* model = qobject_cast<QStandardItemModel*>(Find<QTreeView>(window, QStringLiteral("接口列表"))->model());
    ASSERT_EQ(model->rowCount(), 1);
    // Before it fails, the plugin's row is enabled.
    EXPECT_TRUE(model->item(0, 1)->isEnabled());
    // Closed first: the window re-reads the list when it is shown again.
    window.close();
    ASSERT_TRUE(Settle(window));

    // A friend's message meets its trigger: the plugin crashes in its helper.
    sim::Event ask;
    ask.kind = sim::Event::FriendMessage;
    ask.uin = sim::defaults::kFriendUin;
    ask.content = {sim::TextPiece(U8(u8"天气"))};
    ASSERT_TRUE(Sim().Inject(sim::defaults::kAccount, ask));
    // Waits up to 15 seconds for the crash in the helper to be recorded as the entry's failure.
    ASSERT_TRUE(PumpUntil([&] { return !m_app->PluginList()[0].Entry.failure.empty(); }, 15000));
    const std::string reason = m_app->PluginList()[0].Entry.failure;

    // Shown again, the window reads the list again.
    window.show();
    ASSERT_TRUE(Settle(window));
    ASSERT_EQ(model->rowCount(), 1);
    for (int column = 0; column < model->columnCount(); ++column) {
        EXPECT_FALSE(model->item(0, column)->isEnabled()) << column;
        // The core's reason is GBK, so it is converted before comparing.
        EXPECT_EQ(QTextDocumentFragment::fromHtml(model->item(0, column)->toolTip()).toPlainText(), ui::FromGbk(reason))
            << column;
    }
    EXPECT_EQ(model->item(0, 1)->text(), QStringLiteral("crash.zrp.so"));
}

TEST_F(SettingsWindowTest, AnOpenWindowGreysAPluginTheMomentTheRobotTakesItOutOfService) {
    fs::copy_file(fs::path(LANXI_BINARY_DIR) / "tests/plugin_fixtures/crash.zrp.so",
                  m_temp.Root() / "plugin/crash.zrp.so");
    std::ofstream(m_temp.Root() / "plugin/crash.zrp.so.ini") << "1";
    SettingsWindow& window = Window();
    auto* model = qobject_cast<QStandardItemModel*>(Find<QTreeView>(window, QStringLiteral("接口列表"))->model());
    ASSERT_EQ(model->rowCount(), 1);

    sim::Event ask;
    ask.kind = sim::Event::FriendMessage;
    ask.uin = sim::defaults::kFriendUin;
    ask.content = {sim::TextPiece(U8(u8"天气"))};
    ASSERT_TRUE(Sim().Inject(sim::defaults::kAccount, ask));
    // The recording screen receives the failure that the desktop's screen would pass to an open
    // window.
    ASSERT_TRUE(PumpUntil([&] { return !m_screen.PluginFailures().empty(); }, 15000));
    const auto [file, reason] = m_screen.PluginFailures().front();
    EXPECT_EQ(file, "crash.zrp.so");
    EXPECT_EQ(reason, m_app->PluginList()[0].Entry.failure);
    EXPECT_FALSE(reason.empty());

    // As the desktop's screen hands the call over; the window stays open meanwhile.
    window.ShowPluginFailure(ui::FromGbk(file), ui::FromGbk(reason));
    for (int column = 0; column < model->columnCount(); ++column) {
        EXPECT_FALSE(model->item(0, column)->isEnabled()) << column;
        EXPECT_EQ(QTextDocumentFragment::fromHtml(model->item(0, column)->toolTip()).toPlainText(), ui::FromGbk(reason))
            << column;
    }
    EXPECT_EQ(model->item(0, 0)->checkState(), Qt::Checked) << "the tick stays until 刷新";
    EXPECT_EQ(m_screen.PluginFailures().size(), 1u) << "taken out of service once";
}

}  // namespace
}  // namespace lanxi::test

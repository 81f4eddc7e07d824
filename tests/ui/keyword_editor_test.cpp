// The keyword library editor: add, delete, save and cancel, the unsaved state the main
// window's close asks about, and a saved keyword answered by the robot.

#include "ui/keyword_editor.h"

#include <filesystem>
#include <fstream>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "windows_fixture.h"

namespace lanxi::test {
namespace {

namespace fs = std::filesystem;
using ui::KeywordEditor;

// Reads the saved library as raw bytes, so the \r\n line ends can be compared exactly.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class KeywordEditorTest : public WindowsTest {
protected:
    // Writes the library before the app starts: a keyword line, its reply lines and a blank line
    // between pairs, so 你好 with two replies and 天气 with one load as three rows.
    void SetUp() override {
        WindowsTest::SetUp();
        // One keyword with two replies: two rows.
        std::ofstream(m_temp.Root() / "config/reply.ini", std::ios::binary)
            << "你好\r\n你也好\r\n好呀\r\n\r\n天气\r\n晴";
        m_editor = std::make_unique<KeywordEditor>(StartedApp());
        m_editor->Load();
        m_editor->show();
        ASSERT_TRUE(Settle(*m_editor));
        m_list = m_editor->findChild<QTreeView*>(QStringLiteral("关键词列表"));
        m_keyword = m_editor->findChild<QLineEdit*>(QStringLiteral("编辑框3"));
        m_reply = m_editor->findChild<QLineEdit*>(QStringLiteral("编辑框4"));
        // An ASSERT in SetUp stops the test before any test body runs on a missing widget.
        ASSERT_TRUE(m_list && m_keyword && m_reply);
        CheckModel(m_list->model());
    }
    // The editor is destroyed before the fixture's own teardown, while the app it was built with
    // is still there.
    void TearDown() override {
        m_editor.reset();
        WindowsTest::TearDown();
    }
    void Click(const char16_t* name) {
        auto* button = m_editor->findChild<QPushButton*>(QString::fromUtf16(name));
        ASSERT_NE(button, nullptr);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString Cell(int row, int column) { return m_list->model()->index(row, column).data().toString(); }
    int Rows() { return m_list->model()->rowCount(); }
    // Settles first, so edits queued to the app are counted before LibraryUnsaved is read.
    bool Unsaved() {
        EXPECT_TRUE(Settle(*m_editor));
        return m_app->LibraryUnsaved();
    }

    std::unique_ptr<KeywordEditor> m_editor;
    QTreeView* m_list = nullptr;
    QLineEdit* m_keyword = nullptr;
    QLineEdit* m_reply = nullptr;
};

TEST_F(KeywordEditorTest, ShowsTheLibraryWithItsNamesAndColumns) {
    EXPECT_EQ(m_editor->windowTitle(), QStringLiteral("词库编辑"));
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(1, 0), QStringLiteral("你好"));
    EXPECT_EQ(Cell(1, 1), QStringLiteral("好呀"));
    EXPECT_EQ(m_list->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("关键词"));
    EXPECT_EQ(m_list->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("回复消息"));
    EXPECT_EQ(m_keyword->accessibleName(), QStringLiteral("关键词"));
    EXPECT_EQ(m_reply->accessibleName(), QStringLiteral("回复消息"));
    for (const char16_t* name : {u"标签1", u"标签2", u"按钮3", u"按钮2"})
        EXPECT_NE(m_editor->findChild<QPushButton*>(QString::fromUtf16(name)), nullptr);
    EXPECT_FALSE(Unsaved());
}

TEST_F(KeywordEditorTest, AddDeleteAndSaveWriteTheFileAndTheRobotAnswersFromIt) {
    // 添加 with both boxes empty adds the placeholders.
    m_list->setCurrentIndex(QModelIndex());
    m_keyword->clear();
    m_reply->clear();
    Click(u"标签1");
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Cell(3, 0), QStringLiteral("-关键词-"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("-回复-"));
    EXPECT_TRUE(Unsaved());

    // Selecting a row and typing changes its keyword letter by letter.
    m_list->setCurrentIndex(m_list->model()->index(3, 0));
    EXPECT_EQ(m_keyword->text(), QStringLiteral("-关键词-"));
    m_keyword->clear();
    // Each typed letter updates the selected row's keyword cell at once.
    QTest::keyClicks(m_keyword, QStringLiteral("ab"));
    EXPECT_EQ(Cell(3, 0), QStringLiteral("ab"));
    m_reply->clear();
    QTest::keyClicks(m_reply, QStringLiteral("answer"));

    // Deleting the first row selects the new first row and shows it.
    m_list->setCurrentIndex(m_list->model()->index(0, 0));
    // Row 0 was 你好 with 你也好; after the delete the new row 0 is 你好 with 好呀, and the boxes show it.
    Click(u"标签2");
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(m_list->currentIndex().row(), 0);
    EXPECT_EQ(m_keyword->text(), QStringLiteral("你好"));
    EXPECT_EQ(m_reply->text(), QStringLiteral("好呀"));

    // 按钮3 saves, hides the editor and clears the unsaved state.
    Click(u"按钮3");
    EXPECT_FALSE(m_editor->isVisible());
    EXPECT_FALSE(Unsaved());
    // Pairs are joined by a blank line, each keyword followed by its reply, with no line end after
    // the last reply.
    EXPECT_EQ(ReadFile(m_temp.Root() / "config/reply.ini"),
              std::string("你好\r\n好呀\r\n\r\n天气\r\n晴\r\n\r\nab\r\nanswer"));

    sim::Event ask;
    ask.uin = sim::defaults::kOwnerUin;
    // "xxabyy" contains the saved keyword "ab", so the robot answers with its reply.
    ask.content = {sim::TextPiece("xxabyy")};
    ASSERT_TRUE(Sim().Inject(sim::defaults::kAccount, ask));
    ASSERT_TRUE(WaitForSends("send_buddy_msg2", 1)) << "wanted: the robot's answer from the saved library";
    EXPECT_EQ(Sim().Sends().back().text, "answer");
}

TEST_F(KeywordEditorTest, TypingANewPairWhileARowIsSelectedNeverDestroysIt) {
    m_list->setCurrentIndex(m_list->model()->index(2, 0));
    m_keyword->clear();
    Type(m_keyword, QStringLiteral("早安"));
    m_reply->clear();
    Type(m_reply, QStringLiteral("早"));
    // A row is selected, but the boxes hold a new pair, so 标签1 appends it as row 3 and row 2 keeps
    // 天气 and 晴.
    Click(u"标签1");
    ASSERT_EQ(Rows(), 4);
    EXPECT_EQ(Cell(2, 0), QStringLiteral("天气"));
    EXPECT_EQ(Cell(2, 1), QStringLiteral("晴"));
    EXPECT_EQ(Cell(3, 0), QStringLiteral("早安"));
    EXPECT_EQ(Cell(3, 1), QStringLiteral("早"));
    EXPECT_EQ(m_list->currentIndex().row(), 3);
}

TEST_F(KeywordEditorTest, CancelAndCloseReloadTheFileAndTheCloseQuestionFollowsTheState) {
    m_list->setCurrentIndex(m_list->model()->index(0, 0));
    // Each delete selects the new first row, so three clicks empty the three-row list.
    Click(u"标签2");
    Click(u"标签2");
    Click(u"标签2");
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(m_keyword->text().isEmpty());
    EXPECT_TRUE(Unsaved());

    // The main window's close now asks; OK saves the (empty) list.
    m_screen.QueueAnswer(false);
    m_app->Close();
    ASSERT_EQ(m_screen.Questions().size(), 1u);
    EXPECT_EQ(m_screen.Questions()[0].text, "您还有未储存的的词库，是否保存？");
    EXPECT_NE(ReadFile(m_temp.Root() / "config/reply.ini"), "") << "Cancel writes nothing";

    // 取消 restores the list from the file: the keyword with two replies is two rows again.
    Click(u"按钮2");
    EXPECT_FALSE(m_editor->isVisible());
    EXPECT_FALSE(Unsaved());
    ASSERT_EQ(Rows(), 3);
    EXPECT_EQ(Cell(0, 0), QStringLiteral("你好"));
    EXPECT_EQ(Cell(1, 0), QStringLiteral("你好"));

    m_editor->show();
    Click(u"标签1");
    EXPECT_TRUE(Unsaved());
    // Closing the editor after an unsaved add also reloads the file, so the added row is gone.
    m_editor->close();
    EXPECT_FALSE(m_editor->isVisible());
    EXPECT_FALSE(Unsaved());
    EXPECT_EQ(Rows(), 3);
}

}  // namespace
}  // namespace lanxi::test

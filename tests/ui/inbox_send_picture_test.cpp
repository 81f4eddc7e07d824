// The message box (rows, export, clear, the count reset), the send window (the chosen
// conversation, sends reaching the stand-in) and the picture window (the start-up list, a
// dropped picture uploaded and listed, the preview).

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <QBuffer>
#include <QDate>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QUrl>

#include "ui/message_box_window.h"
#include "ui/picture_window.h"
#include "ui/send_window.h"
#include "windows_fixture.h"

namespace lanxi::test {
namespace {

namespace fs = std::filesystem;

// The caption of the robot's message boxes: never an empty title bar.
const std::string kHint = "【岚汐】友情提示：";

// Reads the whole file as raw bytes, so the \r\n line ends written by the export reach the
// comparison unchanged; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Looks a child up by its object name and records a non-fatal failure that names the missing
// widget, but still returns the null pointer to the caller.
template <typename T>
T* Find(QWidget& window, const char16_t* name) {
    T* widget = window.findChild<T*>(QString::fromUtf16(name));
    EXPECT_NE(widget, nullptr) << QString::fromUtf16(name).toStdString();
    return widget;
}

// Encodes a 24 by 16 image filled with one colour as PNG bytes in memory, so tests can upload or
// write pictures without fixture files; different colours give different pictures.
std::string PngBytes(Qt::GlobalColor colour) {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// --- message box -----------------------------------------------------------------------------

class MessageBoxTest : public WindowsTest {};

// Walks the box through its life: an empty export, two rows with the newest on top, the detail box
// following the selection, an export in list order, and a clear.
TEST_F(MessageBoxTest, NewestOnTopExportedInOrderAndCleared) {
    ui::MessageBoxWindow box(StartedApp());
    EXPECT_EQ(box.windowTitle(), QStringLiteral("消息盒子"));
    auto* list = Find<QTreeView>(box, u"超级列表框1");
    auto* text = Find<QPlainTextEdit>(box, u"编辑框1");
    CheckModel(list->model());
    EXPECT_EQ(list->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("信息内容"));
    EXPECT_FALSE(list->accessibleName().isEmpty());
    EXPECT_FALSE(text->accessibleName().isEmpty());

    // Exporting an empty list writes an empty file and says so.
    QTest::mouseClick(Find<QPushButton>(box, u"按钮1"), Qt::LeftButton);
    // The export's message is read only after the window has settled, when the screen should hold
    // exactly one message.
    ASSERT_TRUE(Settle(box));
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    const std::string prefix = "导出完毕，文件名为\r\n";
    std::string first = m_screen.Messages()[0].text;
    // rfind with position 0 only matches at the start, so this checks the message begins with the
    // prefix; the file name is everything after it.
    ASSERT_EQ(first.rfind(prefix, 0), 0u);
    EXPECT_EQ(m_screen.Messages()[0].caption, kHint);
    std::string name = first.substr(prefix.size());
    // Year, month, day, hour, minute, second without leading zeros, eight random digits.
    const std::string digits = name.size() > 4 ? name.substr(0, name.size() - 4) : "";
    EXPECT_TRUE(name.ends_with(".txt") && digits.size() >= 17 && digits.size() <= 22 &&
                std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        << name;
    // The first four digits are the year, which is always four digits, so they can be compared
    // directly.
    EXPECT_EQ(name.substr(0, 4), QDate::currentDate().toString(QStringLiteral("yyyy")).toStdString());
    EXPECT_EQ(ReadFile(m_temp.Root() / name), "");

    // AddRow takes the type, the time and the content, in the list's column order; the content is
    // column 2.
    box.AddRow(QStringLiteral("来自好友：1154230227"), QStringLiteral("9:5:7"), QStringLiteral("的消息：你好"));
    box.AddRow(QStringLiteral("来自群：164158750"), QStringLiteral("9:6:0"), QStringLiteral("两行\r\n文字"));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(0, 1).data().toString(), QStringLiteral("9:6:0")) << "the newest row on top";

    // Row 1 is the older friend row, because the later row went on top.
    list->setCurrentIndex(list->model()->index(1, 0));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("的消息：你好"));
    list->setCurrentIndex(list->model()->index(0, 0));
    // The \r\n in the content shows as a single \n in the plain text box.
    EXPECT_EQ(text->toPlainText(), QStringLiteral("两行\n文字"));

    QTest::mouseClick(Find<QPushButton>(box, u"按钮1"), Qt::LeftButton);
    ASSERT_TRUE(Settle(box));
    ASSERT_EQ(m_screen.Messages().size(), 2u);
    // The first export's message is still recorded, so this export's message is at index 1.
    name = m_screen.Messages()[1].text.substr(prefix.size());
    // Each row is written newest first as "type---time：" and then the content, each line ended by
    // \r\n; a content's own \r\n is kept as it is.
    EXPECT_EQ(ReadFile(m_temp.Root() / name),
              "来自群：164158750---9:6:0：\r\n两行\r\n文字\r\n来自好友：1154230227---9:5:7：\r\n的消息：你好\r\n");

    // 按钮2 empties both the list and the detail box without a settle, so the clear happens at once.
    QTest::mouseClick(Find<QPushButton>(box, u"按钮2"), Qt::LeftButton);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_TRUE(text->toPlainText().isEmpty());
}

// Replies attach to the row that was newest when they arrive: this checks their detail text, the
// size limit, that no widget is added, that the export leaves them out, and what happens after a
// clear.
TEST_F(MessageBoxTest, TheReplyAndItsSourceStandUnderTheMessageAndStayOutOfTheExport) {
    ui::MessageBoxWindow box(StartedApp());
    auto* list = Find<QTreeView>(box, u"超级列表框1");
    auto* text = Find<QPlainTextEdit>(box, u"编辑框1");
    box.show();
    // Events are processed after show so the layout is final before the widget list and the text
    // box geometry are recorded; both are compared at the end.
    QCoreApplication::processEvents();
    const QList<QWidget*> widgets = box.findChildren<QWidget*>();
    const QRect textPlace = text->geometry();

    box.AddRow(QStringLiteral("好友"), QStringLiteral("9:5:7"), QStringLiteral("来自好友：1的消息：你好"));
    // This reply belongs to the first row, which two more AddRow calls push down to row 2.
    box.ShowReply(QStringLiteral("你好呀"), QStringLiteral("keyword \"你好\", pair 3 of reply.ini"));
    box.AddRow(QStringLiteral("Q群"), QStringLiteral("9:5:8"), QStringLiteral("来自群：2群员3的消息：无人回答"));
    box.AddRow(QStringLiteral("好友"), QStringLiteral("9:5:9"), QStringLiteral("来自好友：1的消息：功能"));
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("来自好友：1的消息：功能"));
    // The reply of the selected row arrives after it: the detail follows. Only its first line is
    // shown, and a long line is cut.
    box.ShowReply(QStringLiteral("欢迎\r\n第二行"), QStringLiteral("help text, word \"功能\""));
    // The reply had two lines, so only 欢迎 is shown, followed by the ellipsis and the source in
    // brackets.
    EXPECT_EQ(text->toPlainText(),
              QStringLiteral("来自好友：1的消息：功能\n回复：欢迎……（来源：help text, word \"功能\"）"));

    // Row 1 had no reply and shows its content alone; row 2 shows the reply given right after it
    // was added.
    const struct {
        int row;
        QString detail;
    } cases[] = {
        {1, QStringLiteral("来自群：2群员3的消息：无人回答")},
        {2, QStringLiteral("来自好友：1的消息：你好\n回复：你好呀（来源：keyword \"你好\", pair 3 of reply.ini）")},
    };
    for (const auto& c : cases) {
        list->setCurrentIndex(list->model()->index(c.row, 0));
        EXPECT_EQ(text->toPlainText(), c.detail) << c.row;
    }
    box.AddRow(QStringLiteral("好友"), QStringLiteral("9:6:0"), QStringLiteral("长"));
    // A 70-character reply is cut to its first 60 characters plus the ellipsis, as the expected
    // text below spells out.
    box.ShowReply(QString(70, u'长'), QStringLiteral("plugin echo.so, trigger \"复读\""));
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("长\n回复：") + QString(60, u'长') +
                                       QStringLiteral("……（来源：plugin echo.so, trigger \"复读\"）"));
    QCoreApplication::processEvents();
    // Replies are shown inside the existing text box, so neither the set of child widgets nor the
    // box's geometry may change.
    EXPECT_EQ(box.findChildren<QWidget*>(), widgets) << "no widget added for the line";
    EXPECT_EQ(text->geometry(), textPlace);

    // The export holds the messages only, as before.
    QTest::mouseClick(Find<QPushButton>(box, u"按钮1"), Qt::LeftButton);
    ASSERT_TRUE(Settle(box));
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    std::string exported =
        ReadFile(m_temp.Root() / m_screen.Messages()[0].text.substr(std::string("导出完毕，文件名为\r\n").size()));
    // The exported file must hold the messages but none of the 回复 lines added by ShowReply.
    EXPECT_EQ(exported.find("回复"), std::string::npos) << exported;
    EXPECT_NE(exported.find("你好"), std::string::npos) << exported;

    // A reply to a row the person has cleared goes nowhere, and no later row takes it.
    QTest::mouseClick(Find<QPushButton>(box, u"按钮2"), Qt::LeftButton);
    // The list is empty, so this reply has no row; the new row added next must show only its own
    // content.
    box.ShowReply(QStringLiteral("迟到"), QStringLiteral("default reply"));
    box.AddRow(QStringLiteral("好友"), QStringLiteral("9:7:0"), QStringLiteral("新"));
    list->setCurrentIndex(list->model()->index(0, 0));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("新"));
}

// A failed write leaves a single 导出失败 message and keeps the rows; then Open sets the caption and
// places the box beside the main window, and close hides it.
TEST_F(MessageBoxTest, AFailedExportSaysSoAndOpeningResetsTheCaption) {
    ui::MessageBoxWindow box(StartedApp());
    box.AddRow(QStringLiteral("a"), QStringLiteral("1:2:3"), QStringLiteral("b"));
    // The working folder gone (as a full or unmounted disk would): the write fails.
    const fs::path away = m_temp.Root().string() + "-away";
    // Moving the temp root away makes the export's write fail; it is moved back right after the
    // settle, so later checks and the teardown find the folder.
    fs::rename(m_temp.Root(), away);
    QTest::mouseClick(Find<QPushButton>(box, u"按钮1"), Qt::LeftButton);
    ASSERT_TRUE(Settle(box));
    fs::rename(away, m_temp.Root());
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    EXPECT_EQ(m_screen.Messages()[0].text, "导出失败");
    EXPECT_EQ(m_screen.Messages()[0].caption, kHint);
    EXPECT_EQ(box.findChild<QTreeView*>(QStringLiteral("超级列表框1"))->model()->rowCount(), 1);

    // The caption count is taken before Open, so exactly one new caption must follow, and it is
    // 盒子.
    const std::size_t captions = m_screen.Captions().size();
    box.Open(m_anchor.get());
    ASSERT_TRUE(Settle(box));
    EXPECT_TRUE(box.isVisible());
    ASSERT_EQ(m_screen.Captions().size(), captions + 1);
    EXPECT_EQ(m_screen.Captions().back(), "盒子");
    // The box's left edge must be at or to the right of the anchor's outer right edge.
    EXPECT_GE(box.x(), m_anchor->frameGeometry().right()) << "opens beside the main window, not on it";
    box.close();
    EXPECT_FALSE(box.isVisible());
    // Closing only hides the box; the row added before the failed export is still there.
    EXPECT_EQ(box.findChild<QTreeView*>(QStringLiteral("超级列表框1"))->model()->rowCount(), 1) << "the rows stay";
}

TEST_F(MessageBoxTest, SelectingALongMessageNeverScrollsTheListSideways) {
    ui::MessageBoxWindow box(StartedApp());
    box.Open(m_anchor.get());
    ASSERT_TRUE(Settle(box));
    // A little narrower, as a person may leave it beside the main window.
    box.resize(box.width() - 60, box.height());
    QCoreApplication::processEvents();
    auto* list = Find<QTreeView>(box, u"超级列表框1");
    // 600 characters is far wider than the list, so a view that sized the column to its text would
    // scroll sideways.
    box.AddRow(QStringLiteral("来自好友：1154230227"), QStringLiteral("9:5:7"), QString(600, QChar(u'长')));
    box.AddRow(QStringLiteral("来自群：164158750"), QStringLiteral("9:6:0"), QStringLiteral("短"));
    for (int row : {0, 1}) {
        const QModelIndex content = list->model()->index(row, 2);
        // On the part of the content cell that can be seen.
        const int x = (list->header()->sectionViewportPosition(2) + list->viewport()->width()) / 2;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, list->visualRect(content).center().y()));
        EXPECT_EQ(list->currentIndex().row(), row);
        // The view keeps its current cell in sight (keys, a click on the cell): that cell is
        // the content, and showing it must not push 类型 out.
        list->scrollTo(content);
        EXPECT_EQ(list->horizontalScrollBar()->value(), 0) << row;
        EXPECT_EQ(list->header()->sectionViewportPosition(0), 0) << "类型 stays in sight";
        // The content column takes what is left of the list's width.
        EXPECT_EQ(list->header()->sectionViewportPosition(2) + list->header()->sectionSize(2),
                  list->viewport()->width());
    }
}

// --- send window ---------------------------------------------------------------------------------

class SendWindowTest : public WindowsTest {};

// Choose takes the contact list, the row in it, the name shown and the window to open beside; one
// window serves a friend first and then a group.
TEST_F(SendWindowTest, SendsToTheChosenFriendThenTheChosenGroup) {
    RobotApp& app = StartedApp();
    ui::SendWindow window(app);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("发送消息"));
    auto* label = Find<QLabel>(window, u"标签1");
    auto* box = Find<QPlainTextEdit>(window, u"编辑框1");
    auto* send = Find<QPushButton>(window, u"按钮8");
    // Before any Choose the name between "与 " and " 对话中" is empty, and the send button is off.
    EXPECT_EQ(label->text(), QStringLiteral("与 对话中"));
    EXPECT_FALSE(send->isEnabled()) << "nobody to send to yet";
    EXPECT_FALSE(send->toolTip().isEmpty());

    window.Choose(ContactList::Friends, 0, QStringLiteral("梧桐"), m_anchor.get());
    ASSERT_TRUE(Settle(window));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(label->text(), QStringLiteral("与 梧桐 聊天中"));
    ASSERT_TRUE(send->isEnabled());

    // An empty box is refused with the core's message.
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(Settle(window));
    ASSERT_EQ(m_screen.Messages().size(), 1u);
    EXPECT_EQ(m_screen.Messages()[0].text, "请输入内容！");
    EXPECT_EQ(m_screen.Messages()[0].caption, kHint);

    QTest::keyClicks(box, QStringLiteral("first"));
    // Return inserts a line break in the plain text box, so the sent text must hold both words
    // with something between them.
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, QStringLiteral("second"));
    QTest::mouseClick(send, Qt::LeftButton);
    // The box is emptied as soon as the button is clicked, before the send reaches the service.
    EXPECT_TRUE(box->toPlainText().isEmpty());
    // One send on the friend route; the last recorded send is that one.
    ASSERT_TRUE(WaitForSends("send_buddy_msg2", 1));
    const sim::SentMessage toFriend = Sim().Sends().back();
    EXPECT_NE(toFriend.text.find("first"), std::string::npos);
    EXPECT_NE(toFriend.text.find("second"), std::string::npos);
    EXPECT_EQ(toFriend.text.find("firstsecond"), std::string::npos) << "the line break travels";

    window.Choose(ContactList::Groups, 0, QStringLiteral("岚汐测试群"), m_anchor.get());
    ASSERT_TRUE(Settle(window));
    EXPECT_EQ(label->text(), QStringLiteral("与 岚汐测试群 聊天中"));
    QTest::keyClicks(box, QStringLiteral("to the group"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(WaitForSends("send_qun_msg2", 1));
    // The second Choose switches the target, so this send goes to the default group.
    EXPECT_EQ(Sim().Sends().back().to, sim::defaults::kGroupGid);

    // Closing hides the window and empties the box.
    QTest::keyClicks(box, QStringLiteral("draft"));
    // Closing the window also discards the draft, so a later Choose starts with an empty box.
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(box->toPlainText().isEmpty());
}

// With auto reply off a send is dropped and the status label says why; with it back on the label
// clears and the next text goes out.
TEST_F(SendWindowTest, WhileAutoReplyIsOffTheWindowSaysWhyNothingWentOut) {
    RobotApp& app = StartedApp();
    ui::SendWindow window(app);
    auto* box = Find<QPlainTextEdit>(window, u"编辑框1");
    auto* send = Find<QPushButton>(window, u"按钮8");
    window.Choose(ContactList::Friends, 0, QStringLiteral("梧桐"), m_anchor.get());
    ASSERT_TRUE(Settle(window));
    // Types the text, clicks send and waits for the window to settle; an ASSERT inside the lambda
    // ends only the lambda.
    auto sendText = [&](const QString& text) {
        QTest::keyClicks(box, text);
        QTest::mouseClick(send, Qt::LeftButton);
        ASSERT_TRUE(Settle(window));
    };

    // The current settings are read, AutoReply is cleared and they are written back with
    // CloseSettings before the send.
    SettingsSnapshot settings = app.ReadSettings();
    settings.Form.AutoReply = false;
    app.CloseSettings(settings.Form, settings.Rules);
    sendText(QStringLiteral("dropped"));
    const QString why = QStringLiteral("消息未发出：设置里的“启动自动回复”未开启");
    // The reason appears both in StatusText and in the status label, which is visible inside the
    // window.
    EXPECT_EQ(window.StatusText(), why);
    EXPECT_TRUE(Find<QLabel>(window, u"状态标签")->isVisibleTo(&window));
    EXPECT_TRUE(box->toPlainText().isEmpty()) << "the Part's behaviour stays: the text is taken";

    // Turning auto reply back on goes through the same CloseSettings call.
    settings.Form.AutoReply = true;
    app.CloseSettings(settings.Form, settings.Rules);
    sendText(QStringLiteral("sent"));
    EXPECT_TRUE(window.StatusText().isEmpty());
    EXPECT_FALSE(Find<QLabel>(window, u"状态标签")->isVisibleTo(&window));
    ASSERT_TRUE(WaitForSends("send_buddy_msg2", 1));
    EXPECT_NE(Sim().Sends().back().text.find("sent"), std::string::npos);
    // No recorded send may hold "dropped", so the refused text is not kept and sent later.
    for (const auto& sent : Sim().Sends()) EXPECT_EQ(sent.text.find("dropped"), std::string::npos);
}

// --- picture window --------------------------------------------------------------------------------

class PictureWindowTest : public WindowsTest {
protected:
    // Counts the recorded requests whose target contains "webqq_app/?cmd=1"; the tests clear the
    // records first, so the count covers only what the window asked for.
    int FaceRequests() {
        int n = 0;
        for (const auto& request : Sim().Requests()) n += request.target.find("webqq_app/?cmd=1") != std::string::npos;
        return n;
    }
};

TEST_F(PictureWindowTest, ShowsTheStartUpListAndUploadsADroppedPicture) {
    // A picture on the service before the start-up: the start-up's list shows it.
    const std::string png = PngBytes(Qt::magenta);
    // The picture is added before StartedApp, so the start-up's own list already holds it.
    ASSERT_TRUE(Sim().AddPicture(sim::defaults::kAccount, "image/png", png));
    RobotApp& app = StartedApp();
    // Records are cleared after the start-up, so its requests are not counted against the window.
    Sim().ClearRecords();

    ui::PictureWindow window(app);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("图片"));
    auto* list = Find<QTreeView>(window, u"图片列表框");
    CheckModel(list->model());
    // Load fills the list from what the start-up fetched; the check below expects no new list
    // request.
    window.Load();
    window.show();
    ASSERT_TRUE(Settle(window));
    ASSERT_EQ(list->model()->rowCount(), 1);
    // Column 0 is the picture's number and column 1 its placeholder text.
    EXPECT_EQ(list->model()->index(0, 0).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(list->model()->index(0, 1).data().toString(), QStringLiteral("[pic1]"));
    EXPECT_EQ(FaceRequests(), 0) << "the start-up's list is shown without another request";

    // The current row's picture is fetched and shown.
    auto* preview = Find<QLabel>(window, u"图片框1");
    list->setCurrentIndex(list->model()->index(0, 0));
    ASSERT_TRUE(Settle(window));
    // Selecting a row fetches its picture, and the preview holds a pixmap once the window settles.
    EXPECT_FALSE(preview->pixmap().isNull());

    // A file dropped on the drop area is uploaded, then the list is reloaded.
    const fs::path dropped = m_temp.Root() / "photo.png";
    // A second picture in another colour, written to the temp folder so it can be dropped as a
    // local file.
    std::ofstream(dropped, std::ios::binary) << PngBytes(Qt::darkCyan);
    auto* area = Find<QGroupBox>(window, u"分组框1");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(dropped.string()))});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The drag-enter must be accepted first, since a real drag only drops where its entry was
    // accepted.
    QApplication::sendEvent(area, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(area, &drop);
    ASSERT_TRUE(Settle(window));
    // After the upload the list is reloaded, so the new picture is the second row with the next
    // number.
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(list->model()->index(1, 1).data().toString(), QStringLiteral("[pic2]"));
    ASSERT_EQ(Sim().Pictures(sim::defaults::kAccount).size(), 2u);
    EXPECT_EQ(Sim().Pictures(sim::defaults::kAccount)[1].contentType, "image/png");

    // 刷新 asks the service again.
    Sim().ClearRecords();
    // 标签4 is a push button despite its name, so it is found as one.
    QTest::mouseClick(Find<QPushButton>(window, u"标签4"), Qt::LeftButton);
    ASSERT_TRUE(Settle(window));
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(FaceRequests(), 1);
}

}  // namespace
}  // namespace lanxi::test

#pragma once
// The copies behind the settings window and the keyword editor: one value per control, and
// the lists as the windows hand them over. They change nothing the robot uses until the
// settings store saves or captures them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/tables.h"

namespace lanxi {

// One value per control of the settings window, with the values it is created with.
struct SettingsForm {
    std::string Blacklist;       // 过滤列表1 "黑名单设置："
    std::string OwnerAccounts;   // "主人号码" on the 限制 tab: who may power off / start the game
    std::string RobotName;       // 编辑框5 "机器人姓名："
    bool LearningMode = true;    // 选择框4 "允许学习"
    bool MemberNotices = true;   // 选择框3 "群员加入退出提示(限管理)"
    int FontSizeIndex = -1;      // 组合框1 selection: 0..3 for "8".."11", -1 for none
    bool UseRandomColour = false;  // 选择框1 "随机色"
    std::string Colour = "C71585";  // 编辑框1 after "#"
    bool ColourEditable = true;  // 编辑框1 is disabled while 随机色 is ticked
    bool Bold = false;           // 选择框5 "粗"
    bool Italic = false;         // 选择框6 "斜"
    bool Underline = false;      // 选择框7 "下划"
    std::string ReplyChance;     // 编辑框7 "群回复几率(列表)："
    std::string DefaultReply;    // 编辑框2 "无关键词默认回复："
    std::string ShakeReply;      // 编辑框6 "窗口抖动回复："
    bool GroupAdmin = false;     // 选择框8 "启动群管系统"
    bool AutoAccept = false;     // 选择框9 "启动自动同意"
    bool AutoReply = true;       // 选择框2 "启动自动回复": never stored, ticked at every start

    // 选择框1 clicked.
    void SetRandomColour(bool ticked);
};

inline constexpr const char* kFontSizeItems[] = {"8", "9", "10", "11"};

// What the settings window's input boxes do with a text as it is typed or left.
std::string ColourWhileTyping(std::string_view text);   // empty becomes "0"
std::string ColourOnLeave(std::string_view text);       // upper case; not 6 hex digits: "FFFFFF"
std::string ChanceOnLeave(std::string_view text);       // outside 1..100: "100"
std::string BlacklistOnLeave(std::string_view text);    // line breaks become ","
// What the boxes above do when left, for a form saved with the cursor still in one of them.
void ApplyLeaveRules(SettingsForm& form);
// CR and LF removed: no stored value or list cell can hold a line break.
std::string WithoutLineBreaks(std::string_view text);

// The rules "config/group.ini" holds, as the settings window last handed them over. The
// window edits its own copy row by row; the store keeps whole lists only.
class RuleListModel {
public:
    const std::vector<GroupRule>& Rows() const { return m_rows; }
    void Fill(std::vector<GroupRule> rows) { m_rows = std::move(rows); }

private:
    std::vector<GroupRule> m_rows;
};

// The keyword library as the keyword editor shows it, which the robot does not use until it
// is saved. Every change sets Unsaved; loading or saving the library clears it.
class KeywordListModel {
public:
    const std::vector<ReplyPair>& Rows() const { return m_shared ? *m_shared : m_rows; }
    bool Unsaved() const { return m_unsaved; }

    void Fill(std::vector<ReplyPair> rows);  // loaded or saved: clears Unsaved
    // As Fill, showing the library the robot uses without a copy of its own until the
    // first edit: a large library is then held once.
    void FillShared(std::shared_ptr<const std::vector<ReplyPair>> rows);
    // Saved: the rows are now those of `rows`. Clears Unsaved.
    void MarkSaved(std::shared_ptr<const std::vector<ReplyPair>> rows);
    // One edit of the editor's list at a time. A row that is not there, or a cell that
    // already holds the text, is no change.
    void SetCell(std::size_t row, int column, std::string text);  // column 0 keyword, 1 reply
    void Append(ReplyPair pair);
    void Erase(std::size_t row);

private:
    std::vector<ReplyPair>& Own();  // the rows to edit, copied from the shared ones first

    std::shared_ptr<const std::vector<ReplyPair>> m_shared;  // when set, the rows
    std::vector<ReplyPair> m_rows;
    bool m_unsaved = false;
};

}  // namespace lanxi

#pragma once
// The editable copies behind the settings window and the keyword editor: plain models that
// both front ends bind to, one value per control. They change nothing the robot uses until
// the settings store saves or captures them.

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

// The rule list "群管列表" with its three edit boxes (编辑框9, 编辑框8, 编辑框10) that
// show and edit the current row.
class RuleListModel {
public:
    const std::vector<GroupRule>& Rows() const { return m_rows; }
    int CurrentRow() const { return m_current; }
    // Box texts: 0 groups, 1 members, 2 reason.
    const std::string& Box(int column) const { return m_boxes[Clamp(column)]; }

    void Fill(std::vector<GroupRule> rows);  // loaded from the file; no row current
    void Add();                              // "添加": placeholder row, current row unchanged
    void SetCurrentRow(int row);             // copies the row into the boxes; -1 for none
    void EditBox(int column, std::string text);  // also changes that cell of the current row
    void DeleteCurrent();                    // "删除": the row before becomes current

private:
    static int Clamp(int column) { return column < 0 ? 0 : column > 2 ? 2 : column; }
    void ShowCurrent();

    std::vector<GroupRule> m_rows;
    int m_current = -1;
    std::string m_boxes[3];
};

// The keyword editor's list "关键词列表" with its boxes 编辑框3 (keyword) and 编辑框4 (reply).
// Every change of the list sets Unsaved; loading or saving the library clears it.
class KeywordListModel {
public:
    const std::vector<ReplyPair>& Rows() const { return m_rows; }
    int CurrentRow() const { return m_current; }
    const std::string& KeywordBox() const { return m_keywordBox; }
    const std::string& ReplyBox() const { return m_replyBox; }
    bool Unsaved() const { return m_unsaved; }

    void Fill(std::vector<ReplyPair> rows);  // loaded or saved: clears Unsaved
    void MarkSaved() { m_unsaved = false; }
    void Add();  // "添加": the boxes' texts, or "-关键词-" / "-回复-" when empty
    void SetCurrentRow(int row);
    void EditKeyword(std::string text);
    void EditReply(std::string text);
    void DeleteCurrent();

private:
    void ShowCurrent();

    std::vector<ReplyPair> m_rows;
    int m_current = -1;
    std::string m_keywordBox, m_replyBox;
    bool m_unsaved = false;
};

}  // namespace lanxi

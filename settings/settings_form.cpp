#include "settings/settings_form.h"

#include "foundation/text.h"
#include "foundation/numbers.h"

namespace lanxi {

void SettingsForm::SetRandomColour(bool ticked) {
    UseRandomColour = ticked;
    ColourEditable = !ticked;
}

std::string ColourWhileTyping(std::string_view text) { return text.empty() ? "0" : std::string(text); }

std::string ColourOnLeave(std::string_view text) {
    std::string upper(text);
    // Only single-byte letters change: the second byte of a Chinese character may be a letter.
    for (std::size_t pos = 0; pos < upper.size();) {
        std::size_t width = GbkCharLength(upper, pos);
        if (width == 1 && upper[pos] >= 'a' && upper[pos] <= 'z') upper[pos] = static_cast<char>(upper[pos] - 'a' + 'A');
        pos += width == 0 ? 1 : width;
    }
    // Six hexadecimal digits or white: the colour goes unencoded into every message body.
    bool hex = upper.size() == 6;
    for (char c : upper) hex = hex && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
    return hex ? upper : "FFFFFF";
}

std::string ChanceOnLeave(std::string_view text) {
    long long chance = LeadingInteger(text);
    return chance <= 0 || chance > 100 ? "100" : std::to_string(chance);
}

std::string BlacklistOnLeave(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\r') {
            if (pos + 1 < text.size() && text[pos + 1] == '\n') ++pos;
            out += ',';
        } else if (text[pos] == '\n') {
            out += ',';
        } else {
            out += text[pos];
        }
    }
    return out;
}

std::string WithoutLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

void ApplyLeaveRules(SettingsForm& form) {
    form.Colour = ColourOnLeave(form.Colour);
    form.ReplyChance = ChanceOnLeave(form.ReplyChance);
    form.Blacklist = BlacklistOnLeave(form.Blacklist);
}

// --- rule list -----------------------------------------------------------------------------

void RuleListModel::Fill(std::vector<GroupRule> rows) {
    m_rows = std::move(rows);
    m_current = -1;
}

void RuleListModel::Add() { m_rows.push_back({"群号", "成员", "理由"}); }

void RuleListModel::SetCurrentRow(int row) {
    m_current = row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
    if (m_current >= 0) ShowCurrent();
}

void RuleListModel::ShowCurrent() {
    if (m_current < 0) {
        for (auto& box : m_boxes) box.clear();
        return;
    }
    const GroupRule& rule = m_rows[static_cast<std::size_t>(m_current)];
    m_boxes[0] = rule.groups;
    m_boxes[1] = rule.members;
    m_boxes[2] = rule.reason;
}

void RuleListModel::EditBox(int column, std::string text) {
    column = Clamp(column);
    m_boxes[column] = text;
    if (m_current < 0) return;
    GroupRule& rule = m_rows[static_cast<std::size_t>(m_current)];
    (column == 0 ? rule.groups : column == 1 ? rule.members : rule.reason) = std::move(text);
}

void RuleListModel::DeleteCurrent() {
    if (m_current < 0) return;
    m_rows.erase(m_rows.begin() + m_current);
    m_current = m_rows.empty() ? -1 : (m_current > 0 ? m_current - 1 : 0);
    ShowCurrent();
}

// --- keyword list --------------------------------------------------------------------------

void KeywordListModel::Fill(std::vector<ReplyPair> rows) {
    m_rows = std::move(rows);
    m_current = -1;
    m_unsaved = false;
}

void KeywordListModel::Add() {
    m_rows.push_back({m_keywordBox.empty() ? "-关键词-" : m_keywordBox, m_replyBox.empty() ? "-回复-" : m_replyBox});
    m_unsaved = true;
}

void KeywordListModel::SetCurrentRow(int row) {
    m_current = row >= 0 && row < static_cast<int>(m_rows.size()) ? row : -1;
    if (m_current >= 0) ShowCurrent();
}

void KeywordListModel::ShowCurrent() {
    if (m_current < 0) {
        m_keywordBox.clear();
        m_replyBox.clear();
        return;
    }
    m_keywordBox = m_rows[static_cast<std::size_t>(m_current)].keyword;
    m_replyBox = m_rows[static_cast<std::size_t>(m_current)].reply;
}

void KeywordListModel::EditKeyword(std::string text) {
    m_keywordBox = text;
    if (m_current < 0) return;
    std::string& cell = m_rows[static_cast<std::size_t>(m_current)].keyword;
    if (cell == text) return;
    cell = std::move(text);
    m_unsaved = true;
}

void KeywordListModel::EditReply(std::string text) {
    m_replyBox = text;
    if (m_current < 0) return;
    std::string& cell = m_rows[static_cast<std::size_t>(m_current)].reply;
    if (cell == text) return;
    cell = std::move(text);
    m_unsaved = true;
}

void KeywordListModel::DeleteCurrent() {
    if (m_current < 0) return;
    m_rows.erase(m_rows.begin() + m_current);
    m_current = m_rows.empty() ? -1 : (m_current > 0 ? m_current - 1 : 0);
    ShowCurrent();
    m_unsaved = true;
}

}  // namespace lanxi

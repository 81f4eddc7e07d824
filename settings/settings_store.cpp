#include "settings/settings_store.h"

#include <algorithm>

#include "foundation/text.h"
#include "foundation/numbers.h"
#include "settings/profile.h"

namespace lanxi {
namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kRecordBreak = "\r\n\r\n";

enum class Kind { Text, Flag, SizeIndex };

// Every key of the settings file, in the order it is written. `fallback` is the value a
// missing key loads as; nullptr keeps what the control already shows.
struct SettingKey {
    const char* section = nullptr;
    const char* key = nullptr;
    Kind kind = Kind::Text;
    const char* fallback = nullptr;
    std::string SettingsForm::*text = nullptr;
    bool SettingsForm::*flag = nullptr;
};

const SettingKey kSettingKeys[] = {
    {"号码设置", "不回复的号码", Kind::Text, nullptr, &SettingsForm::Blacklist},
    {"号码设置", "主人号码", Kind::Text, "", &SettingsForm::OwnerAccounts},
    {"机器人设置", "机器人姓名", Kind::Text, "卓R", &SettingsForm::RobotName},
    {"机器人设置", "学习模式", Kind::Flag, "真", nullptr, &SettingsForm::LearningMode},
    {"机器人设置", "群员提示", Kind::Flag, "真", nullptr, &SettingsForm::MemberNotices},
    {"发言设置", "字号", Kind::SizeIndex, "2"},
    // The colour and its random switch are read back too, so the user's colour survives a restart.
    {"发言设置", "是否随机颜色", Kind::Flag, "假", nullptr, &SettingsForm::UseRandomColour},
    {"发言设置", "颜色", Kind::Text, "C71585", &SettingsForm::Colour},
    {"发言设置", "粗体", Kind::Flag, "假", nullptr, &SettingsForm::Bold},
    {"发言设置", "斜体", Kind::Flag, "假", nullptr, &SettingsForm::Italic},
    {"发言设置", "下划线", Kind::Flag, "假", nullptr, &SettingsForm::Underline},
    {"回复设置", "回复几率", Kind::Text, "100", &SettingsForm::ReplyChance},
    {"回复设置", "默认回复", Kind::Text, "", &SettingsForm::DefaultReply},
    {"回复设置", "震动回复", Kind::Text, "", &SettingsForm::ShakeReply},
    {"群管系统", "启用", Kind::Flag, "假", nullptr, &SettingsForm::GroupAdmin},
    {"群管系统", "自动同意", Kind::Flag, "假", nullptr, &SettingsForm::AutoAccept},
};

constexpr int kFontSizeCount = static_cast<int>(std::size(kFontSizeItems));

}  // namespace

namespace {

// The pieces as views into the text, so loading a large library copies each byte once.
std::vector<std::string_view> SplitViews(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    // Bytes below 0x40 are never the second byte of a double-byte character, so a separator
    // made of them (CR, LF) can only match at a character boundary: a plain byte search is
    // then the same test, and much faster on large libraries.
    bool plainSearch = true;
    for (unsigned char c : separator) plainSearch = plainSearch && c < 0x40;
    std::size_t start = 0;
    for (;;) {
        // Each search starts at a character boundary (just after a separator), so the rest
        // of the text is searched on its own: the scan stays linear in the file size.
        std::string_view rest = text.substr(start);
        std::size_t found = plainSearch ? rest.find(separator) : FindExact(rest, separator);
        if (found == std::string_view::npos) break;
        pieces.push_back(text.substr(start, found));
        start += found + separator.size();
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

std::vector<std::string> SplitPieces(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> views = SplitViews(text, separator);
    return {views.begin(), views.end()};
}

std::vector<ReplyPair> ParseReplyLibrary(std::string_view bytes) {
    // The records and their lines as SplitPieces cuts them, walked in place: a large library
    // is loaded without a list of its records.
    std::vector<ReplyPair> pairs;
    // A stored pair takes three lines (keyword, reply, the blank between records).
    pairs.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) / 3 + 1);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find(kRecordBreak, start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view record = bytes.substr(start, end - start);
        start = end == bytes.size() ? end : end + kRecordBreak.size();
        std::size_t keywordEnd = record.find(kLineBreak);
        if (keywordEnd == std::string_view::npos) continue;  // a keyword without replies
        std::string_view keyword = record.substr(0, keywordEnd);
        std::size_t line = keywordEnd + kLineBreak.size();
        // Every further line is a reply; a break at the very end starts no line.
        while (line < record.size()) {
            std::size_t lineEnd = record.find(kLineBreak, line);
            if (lineEnd == std::string_view::npos) lineEnd = record.size();
            pairs.push_back({std::string(keyword), std::string(record.substr(line, lineEnd - line))});
            line = lineEnd + kLineBreak.size();
        }
    }
    return pairs;
}

std::string SerializeReplyLibrary(const std::vector<ReplyPair>& pairs) {
    std::string out;
    bool first = true;
    for (const ReplyPair& pair : pairs) {
        // A line break inside a cell would end the record there and shift every later one.
        std::string reply = WithoutLineBreaks(pair.reply);
        if (reply.empty()) continue;
        if (!first) out += kRecordBreak;
        first = false;
        out += WithoutLineBreaks(pair.keyword);
        out += kLineBreak;
        out += reply;
    }
    return out;
}

std::vector<GroupRule> ParseGroupRules(std::string_view bytes) {
    std::vector<GroupRule> rules;
    for (std::string_view record : SplitViews(bytes, kRecordBreak)) {
        std::vector<std::string_view> lines = SplitViews(record, kLineBreak);
        if (lines.size() == 2) rules.push_back({std::string(lines[0]), std::string(lines[1]), {}});
        else if (lines.size() == 3) rules.push_back({std::string(lines[0]), std::string(lines[1]), std::string(lines[2])});
    }
    return rules;
}

std::string SerializeGroupRules(const std::vector<GroupRule>& rules) {
    auto cell = [](const std::string& text) {
        std::string one = WithoutLineBreaks(text);
        return one.empty() ? std::string(" ") : one;
    };
    std::string out;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        if (i > 0) out += kRecordBreak;
        out += cell(rules[i].groups);
        out += kLineBreak;
        out += cell(rules[i].members);
        out += kLineBreak;
        out += cell(rules[i].reason);
    }
    return out;
}

std::string SerializeSettings(const SettingsForm& form) {
    Profile profile;
    for (const SettingKey& key : kSettingKeys) {
        switch (key.kind) {
        case Kind::Text: profile.Set(key.section, key.key, WithoutLineBreaks(form.*key.text)); break;
        case Kind::Flag: profile.Set(key.section, key.key, FlagText(form.*key.flag)); break;
        case Kind::SizeIndex: profile.Set(key.section, key.key, std::to_string(form.FontSizeIndex)); break;
        }
    }
    return profile.Serialize();
}

void LoadSettingsInto(SettingsForm& form, std::string_view bytes) {
    Profile profile = Profile::Parse(bytes);
    for (const SettingKey& key : kSettingKeys) {
        std::optional<std::string> value = profile.Get(key.section, key.key);
        switch (key.kind) {
        case Kind::Text:
            if (value) form.*key.text = *value;
            else if (key.fallback) form.*key.text = key.fallback;
            break;
        case Kind::Flag: form.*key.flag = FlagFromText(value ? *value : key.fallback); break;
        case Kind::SizeIndex: {
            // A drop-down list refuses an index it has no item for and then shows none.
            long long index = LeadingInteger(value ? *value : key.fallback);
            form.FontSizeIndex = index >= 0 && index < kFontSizeCount ? static_cast<int>(index) : -1;
            break;
        }
        }
    }
    form.ColourEditable = !form.UseRandomColour;
    // A hand-edited colour would go unencoded into every message body.
    form.Colour = ColourOnLeave(form.Colour);
}

RobotSettings CaptureFrom(const SettingsForm& form) {
    RobotSettings settings;
    settings.AutoReply = form.AutoReply;
    settings.RobotName = form.RobotName;
    settings.LearningMode = form.LearningMode;
    settings.MemberNotices = form.MemberNotices;
    settings.FontSize = std::to_string(form.FontSizeIndex + 8);
    settings.UseRandomColour = form.UseRandomColour;
    settings.Colour = ColourOnLeave(form.Colour);
    settings.Blacklist = form.Blacklist;
    settings.Bold = form.Bold;
    settings.Italic = form.Italic;
    settings.Underline = form.Underline;
    settings.ReplyChance = form.ReplyChance;
    settings.DefaultReply = form.DefaultReply;
    settings.ShakeReply = form.ShakeReply;
    settings.GroupAdmin = form.GroupAdmin;
    settings.AutoAccept = form.AutoAccept;
    settings.OwnerAccounts = form.OwnerAccounts;
    return settings;
}

// --- the store -------------------------------------------------------------------------------

SettingsStore::SettingsStore(std::string folder, SettingsHolder& settings, ReplyLibrary& library,
                             GroupRuleTable& rules)
    : m_folder(std::move(folder)), m_settings(settings), m_library(library), m_rules(rules) {}

void SettingsStore::LoadReplyLibrary() {
    std::string bytes;
    (void)ReadWholeFile(LibraryPath(), bytes);  // missing or unreadable: an empty library
    auto published = m_library.Replace(ParseReplyLibrary(bytes));
    // The editor's list shows the same pairs until it is edited.
    m_keywordList.FillShared({published, &published->pairs});
}

FileResult SettingsStore::SaveReplyLibrary() {
    const std::vector<ReplyPair>& rows = m_keywordList.Rows();
    FileResult result = ReplaceFileAtomically(LibraryPath(), SerializeReplyLibrary(rows), m_beforeReplace);
    auto published = m_library.Replace(rows);
    m_keywordList.MarkSaved({published, &published->pairs});
    return result;
}

void SettingsStore::LoadSettings() {
    std::string bytes;
    (void)ReadWholeFile(SettingsPath(), bytes);  // missing: every setting at its default
    LoadSettingsInto(m_form, bytes);
    LoadGroupRules();
}

void SettingsStore::LoadGroupRules() {
    std::string bytes;
    (void)ReadWholeFile(RulesPath(), bytes);
    std::vector<GroupRule> rules = ParseGroupRules(bytes);
    m_rules.Replace(rules);
    m_ruleList.Fill(std::move(rules));
}

void SettingsStore::CaptureSettings() { m_settings.Publish(CaptureFrom(m_form)); }

FileResult SettingsStore::SaveSettings() {
    if (m_savePluginStates) m_savePluginStates();
    ApplyLeaveRules(m_form);
    FileResult result = ReplaceFileAtomically(SettingsPath(), SerializeSettings(m_form), m_beforeReplace);
    FileResult rules = SaveGroupRules();
    return result.ok ? rules : result;
}

FileResult SettingsStore::SaveGroupRules() {
    const std::vector<GroupRule>& rows = m_ruleList.Rows();
    FileResult result = ReplaceFileAtomically(RulesPath(), SerializeGroupRules(rows), m_beforeReplace);
    m_rules.Replace(rows);
    return result;
}

}  // namespace lanxi

#pragma once
// The files in which the robot keeps its behaviour between runs, and the in-memory forms the
// rest of the robot reads. Every file is GBK with CR LF line ends and is replaced atomically,
// so a crash or a full disk never leaves a settings file or library half written.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/files.h"
#include "settings/settings.h"
#include "settings/settings_form.h"
#include "settings/tables.h"

namespace lanxi {

// The records of the library and rule files: the text is cut at each separator, scanning
// from the left and never inside a double-byte character; empty pieces between separators
// count, an empty piece after the last separator is dropped, and the empty text has none.
std::vector<std::string> SplitPieces(std::string_view text, std::string_view separator);

// "config/reply.ini": records separated by CR LF CR LF; a record is the keyword line
// followed by one line per reply.
std::vector<ReplyPair> ParseReplyLibrary(std::string_view bytes);
// One record per pair. A pair with an empty reply cannot be stored (it would run into the
// next record), so it stays in memory only.
std::string SerializeReplyLibrary(const std::vector<ReplyPair>& pairs);

// "config/group.ini": records of two lines (groups, members) or three (…, reason).
std::vector<GroupRule> ParseGroupRules(std::string_view bytes);
// Three lines per rule, an empty cell written as one space.
std::string SerializeGroupRules(const std::vector<GroupRule>& rules);

// The settings file's contents from the form, and the form from a settings file.
std::string SerializeSettings(const SettingsForm& form);
void LoadSettingsInto(SettingsForm& form, std::string_view bytes);
RobotSettings CaptureFrom(const SettingsForm& form);

class SettingsStore {
public:
    // `folder` is the working folder holding "config/" (GBK, "" or ending in "/"); the
    // store never creates "config/".
    SettingsStore(std::string folder, SettingsHolder& settings, ReplyLibrary& library, GroupRuleTable& rules);

    SettingsForm& Form() { return m_form; }
    RuleListModel& RuleList() { return m_ruleList; }
    KeywordListModel& KeywordList() { return m_keywordList; }
    bool LibraryUnsaved() const { return m_keywordList.Unsaved(); }

    // A failed read gives empty contents and defaults; a failed write is returned for a
    // debug log only: the in-memory copies are rebuilt all the same.
    void LoadReplyLibrary();
    FileResult SaveReplyLibrary();
    void LoadSettings();  // the settings file, then the group rules
    void LoadGroupRules();
    void CaptureSettings();
    FileResult SaveSettings();  // plugin states, the settings file, the group rules
    FileResult SaveGroupRules();

    // The plugin host writes its state files as the first step of SaveSettings.
    void SetPluginStateSaver(std::function<void()> saver) { m_savePluginStates = std::move(saver); }
    // Called before each file replacement's rename; tests stand a crash in there.
    void SetBeforeReplaceHook(BeforeReplaceHook hook) { m_beforeReplace = std::move(hook); }

    std::string SettingsPath() const { return m_folder + "config/zrset.ini"; }
    std::string LibraryPath() const { return m_folder + "config/reply.ini"; }
    std::string RulesPath() const { return m_folder + "config/group.ini"; }

private:
    std::string m_folder;
    SettingsHolder& m_settings;
    ReplyLibrary& m_library;
    GroupRuleTable& m_rules;
    SettingsForm m_form;
    RuleListModel m_ruleList;
    KeywordListModel m_keywordList;
    std::function<void()> m_savePluginStates;
    BeforeReplaceHook m_beforeReplace;
};

}  // namespace lanxi

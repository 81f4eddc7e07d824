/*
 * Turns incoming friend, group and temporary-chat messages into queued answers. Each handler takes
 * a settings snapshot, tests the blacklist, asks Admit, picks an answer (a command or help word,
 * otherwise a plugin, otherwise the keyword library), asks Pass, then enqueues the answer with a
 * source string for the send log. The command table and the source helpers are also what the
 * explain code uses, so both describe a reply alike. One seeded generator behind a mutex feeds
 * both the group chance and the keyword draw.
 */
#include "robot/responder.h"

#include "foundation/log.h"
#include "foundation/numbers.h"
#include "foundation/text.h"
#include "robot/reply_engine.h"
#include "robot/statistics.h"

namespace lanxi {
namespace {

// These values are also the int that CommandAnswer receives and casts back.
enum Command { Help, DropReport, GbReport, Shutdown, Tease, Chat, ExperienceReport, EnhancementReport, PlayTimeReport };

// Searched in this order; the first word the message contains decides, so "1" and "2" are
// shortcuts for the first two functions and an earlier word wins over a later one.
struct CommandEntry {
    const char* word;
    Command command;
};
// Matching ignores the case of letters, so "gb" and "OC" hit too. Table order decides, not the
// place in the message: "经验1" contains 1, which stands before 经验 in the table, so it asks for the
// GB report.
const CommandEntry kCommands[] = {
    {"功能", Help},
    {"掉线", DropReport},
    {"1", GbReport},
    {"GB", GbReport},
    {"关机", Shutdown},
    {"调戏", Tease},
    {"聊", Chat},
    {"经验", ExperienceReport},
    {"2", ExperienceReport},
    {"强化", EnhancementReport},
    {"时间", PlayTimeReport},
    {"多久", PlayTimeReport},
    {"怎么用", Help},
    {"oc", EnhancementReport},
};

// The command a friend's message asks for: the first word of the table it contains.
const CommandEntry* FindCommand(const std::string& message) {
    for (const auto& entry : kCommands)
        if (TextContains(message, entry.word)) return &entry;
    return nullptr;
}

constexpr const char* kWelcome = "欢迎使用【岚汐】-SDGundam机器人！\r\n";
constexpr const char* kFunctionList =
    "【岚汐】功能列表：\r\n"
    "1.发送一条带有'GB'两字的信息可查询您所得GB\r\n"
    "2.发送一条带有'经验'两字的信息可查询您所得经验\r\n"
    "3.发送一条带有'OC'或‘强化’两字的信息可查询您OC情况\r\n"
    "4.发送一条带有'关机'两字的信息可关闭您的电脑\r\n"
    "5.发送一条带有'掉线'两字的信息可查询您的掉线重连情况\r\n"
    "6.发送一条带有'多久'或‘时间’两字的信息可查询您的挂机时间总长\r\n";

}  // namespace

// `help` may be null; the returned word points into the static table, so it stays valid.
const char* CommandWordIn(const std::string& message, bool* help) {
    const CommandEntry* entry = FindCommand(message);
    if (!entry) return nullptr;
    if (help) *help = entry->command == Help;
    return entry->word;
}

std::string HelpTextOf(const RobotSettings& settings, PluginAsker& plugins) {
    std::string text = kWelcome;
    // The numbered function list is added only in learning mode; its lines end in \r\n like the
    // welcome.
    if (settings.LearningMode) text += kFunctionList;
    // The help text carries the plugin lines itself, which is why the Help case below appends none
    // while every other command answer does.
    return text + plugins.PluginLines();
}

std::string CommandSource(const std::string& word) { return "command \"" + word + "\""; }
std::string HelpSource(const std::string& word) { return "help text, word \"" + word + "\""; }
std::string PluginSource(const std::string& file, const std::string& trigger) {
    return "plugin " + file + ", trigger \"" + trigger + "\"";
}
std::string KeywordSource(const std::string& keyword, std::size_t pair) {
    // `pair` is 0-based and shown from 1: position 0 appears as pair 1.
    return "keyword \"" + keyword + "\", pair " + std::to_string(pair + 1) + " of reply.ini";
}
std::string KeywordChoiceSource(const KeywordLibrary& library, std::int64_t pair) {
    // The -1 of a KeywordChoice with no candidate names the default reply.
    if (pair < 0) return "default reply";
    return KeywordSource(library.pairs[static_cast<std::size_t>(pair)].keyword, static_cast<std::size_t>(pair));
}

bool IsOwnerAccount(const std::string& ownerAccounts, const std::string& account) {
    // An empty account is refused first, so empty pieces of the list, as in "111,,222" or a
    // trailing comma, never match.
    if (account.empty()) return false;
    std::size_t start = 0;
    // `<=` lets the piece after the last comma be read, after which start passes the end. For
    // "111, 222" and account 222 the pieces are "111", then " 222" trimmed to "222", a match.
    while (start <= ownerAccounts.size()) {
        std::size_t comma = ownerAccounts.find(',', start);
        if (comma == std::string::npos) comma = ownerAccounts.size();
        if (Trim(std::string_view(ownerAccounts).substr(start, comma - start)) == account) return true;
        start = comma + 1;
    }
    return false;
}

// The seed fixes the generator's sequence, so the same seed and messages give the same draws.
RobotResponder::RobotResponder(ResponderLinks links, std::uint32_t seed)
    : m_links(std::move(links)), m_random(seed) {}

std::string RobotResponder::PickKeywordReply(const std::string& message) {
    auto settings = m_links.settings.Get();
    auto library = m_links.library.Snapshot();
    // Every handler shares the generator; the lock keeps two calls from advancing its state at
    // once.
    std::lock_guard lock(m_randomMutex);
    return lanxi::PickKeywordReply(*library, message, settings->DefaultReply, m_random);
}

bool RobotResponder::ReplyChanceHit() {
    auto settings = m_links.settings.Get();
    std::lock_guard lock(m_randomMutex);
    return lanxi::ReplyChanceHit(settings->ReplyChance, m_random);
}

std::string RobotResponder::HelpText() { return HelpText(*m_links.settings.Get()); }

std::string RobotResponder::HelpText(const RobotSettings& settings) { return HelpTextOf(settings, m_links.plugins); }

void RobotResponder::ReadBaselines() {
    // The totals read now become the zero points that the GB and experience reports subtract, so
    // those reports count from this call on.
    Statistics stats = ReadStatistics(m_links.statisticsFile);
    m_experienceBaseline = BaselineOf(stats.experienceTotal);
    m_gbBaseline = BaselineOf(stats.gbTotal);
}

std::string RobotResponder::CommandAnswer(int command, const std::string& account, const RobotSettings& settings) {
    // Owner rights come from exact, trimmed entries of OwnerAccounts, not from the substring test
    // the blacklist uses.
    const bool owner = IsOwnerAccount(settings.OwnerAccounts, account);
    switch (static_cast<Command>(command)) {
    case Help:
        return HelpText(settings);
    case DropReport: {
        Watchdog::Times times = m_links.watchdog.BothTimes();
        std::string text = "您最近的掉线时间是：" + times.disconnect + "\r\n您最近的重连时间是：" + times.reconnect;
        // Only the owner may start a program on this machine by chat.
        if (owner) {
            // The answer goes out all the same; the owner finds why nothing started in the log.
            if (FileResult started = m_links.programs.StartProgram(m_links.launcherCommand); !started.ok)
                LogError("robot", "the game client's launcher did not start: " + started.reason);
        } else text += "\r\n岚汐提示您：只有主人号码才能启动游戏客户端。";
        // The plugin lines are appended whether or not the launcher started.
        return text + m_links.plugins.PluginLines();
    }
    case GbReport: {
        Statistics stats = ReadStatistics(m_links.statisticsFile);
        // The file is read afresh for each report, and the stored baseline is subtracted from its
        // total.
        return "主人，您从开始到现在一共赚了" + FormatNumber(stats.gbTotal - m_gbBaseline.load()) + "GB" +
               m_links.plugins.PluginLines();
    }
    case ExperienceReport: {
        Statistics stats = ReadStatistics(m_links.statisticsFile);
        return "主人，您从开始到现在一共刷了" + FormatNumber(stats.experienceTotal - m_experienceBaseline.load()) +
               "经验值" + m_links.plugins.PluginLines();
    }
    case EnhancementReport: {
        Statistics stats = ReadStatistics(m_links.statisticsFile);
        return "报告主人，您一共强化了" + FormatNumber(stats.enhancementsTried) + "次，强化成功" +
               FormatNumber(stats.enhancementsSucceeded) + "次，一共用了" + FormatNumber(stats.protectionCards) +
               "张保障卡" + m_links.plugins.PluginLines();
    }
    case PlayTimeReport: {
        Statistics stats = ReadStatistics(m_links.statisticsFile);
        std::string text = "亲~您的SD敢达挂机总时间为：" + FormatNumber(stats.playHours) + "小时" +
                           FormatNumber(stats.playMinutes) + "分钟" + FormatNumber(stats.playSeconds) + "秒";
        // Blank lines are removed before the plugin lines are added, so only the report itself is
        // tidied.
        return RemoveBlankLines(text) + m_links.plugins.PluginLines();
    }
    case Shutdown:
        // Only the owner may power the machine off; the answer is queued after the request.
        if (!owner) return "岚汐提示您：只有主人号码才能远程关机，已拒绝关机。" + m_links.plugins.PluginLines();
        // A failure is only logged; the reply still says the system is shutting down.
        if (FileResult off = m_links.power.PowerOff(); !off.ok)
            LogError("robot", "the power-off command did not start: " + off.reason);
        return "岚汐提示您：您的系统正在关机中......" + m_links.plugins.PluginLines();
    case Tease:
        return "不要嘛~主人。讨厌啦~" + m_links.plugins.PluginLines();
    case Chat:
        return "抱歉喔主人~岚汐机器人拒绝闲聊" + m_links.plugins.PluginLines();
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string RobotResponder::PluginOrKeyword(const std::string& message, const RobotSettings& settings, bool drawChance,
                                            std::string& source) {
    // Plugins come before the library and before the chance draw, so a plugin's answer in a group
    // never depends on ReplyChance.
    PluginAnswer plugin = m_links.plugins.AskPluginsWhy(message);
    if (!plugin.text.empty()) {
        source = PluginSource(plugin.file, plugin.trigger);
        return plugin.text;
    }
    // Held across the chance draw and the keyword draw, so both take consecutive values from the
    // generator.
    std::lock_guard lock(m_randomMutex);
    // Groups are answered from the library only when the chance draw hits.
    if (drawChance && !lanxi::ReplyChanceHit(settings.ReplyChance, m_random)) return {};
    auto library = m_links.library.Snapshot();
    // An empty default reply with no keyword contained gives an empty answer, which every caller
    // drops.
    KeywordChoice choice = ChooseKeywordReply(*library, message, settings.DefaultReply, m_random);
    source = KeywordChoiceSource(*library, choice.pair);
    return choice.reply;
}

ChosenReply RobotResponder::OnFriendMessage(const std::string& account, const std::string& fromUin,
                                            const std::string& message) {
    auto settings = m_links.settings.Get();
    // The blacklist is tested before Admit, so a listed account never reaches the guard.
    if (Blacklisted(settings->Blacklist, account)) return {};
    if (!Admit(ReplyTo::Friend, fromUin, account, message)) return {};
    std::string answer, source;
    // A command word decides before any plugin is asked.
    if (const CommandEntry* entry = FindCommand(message)) {
        answer = CommandAnswer(entry->command, account, *settings);
        source = entry->command == Help ? HelpSource(entry->word) : CommandSource(entry->word);
    } else {
        answer = PluginOrKeyword(message, *settings, false, source);
        if (answer.empty()) return {};
    }
    // Pass comes after the answer is worked out, so a command's action (a shutdown, a launcher
    // start) has already happened even when its reply is dropped.
    if (!Pass(ReplyTo::Friend, fromUin, answer)) return {};
    m_links.queue.Enqueue(JobKind::FriendText, fromUin, answer, {}, source);
    return {std::move(answer), std::move(source)};
}

ChosenReply RobotResponder::OnGroupMessage(const std::string& groupNumber, const std::string& groupCode,
                                           const std::string& message, const std::string& groupUin,
                                           const std::string& senderAccount) {
    auto settings = m_links.settings.Get();
    // Both the sender and the group itself are tested; since Blacklisted finds an empty number in
    // any non-empty list, an empty sender is refused whenever the blacklist is not empty.
    if (Blacklisted(settings->Blacklist, senderAccount) || Blacklisted(settings->Blacklist, groupNumber)) return {};
    if (!Admit(ReplyTo::Group, groupUin, senderAccount, message)) return {};
    std::string answer, source;
    // Groups answer only the two help words, not the full command table; 功能 is named in the source
    // when both appear.
    if (TextContains(message, "功能") || TextContains(message, "1")) {
        answer = HelpText(*settings);
        source = HelpSource(TextContains(message, "功能") ? "功能" : "1");
    } else {
        // true: a library answer here depends on the ReplyChance draw.
        answer = PluginOrKeyword(message, *settings, true, source);
        if (answer.empty()) return {};
    }
    if (!Pass(ReplyTo::Group, groupUin, answer)) return {};
    // The group job carries groupCode besides the uin.
    m_links.queue.Enqueue(JobKind::GroupText, groupUin, answer, groupCode, source);
    return {std::move(answer), std::move(source)};
}

ChosenReply RobotResponder::OnTempMessage(const std::string& account, const std::string& fromUin,
                                          const std::string& chatId, const std::string& message) {
    auto settings = m_links.settings.Get();
    if (Blacklisted(settings->Blacklist, account)) return {};
    if (!Admit(ReplyTo::Temp, fromUin, account, message)) return {};
    std::string answer, source;
    // Temporary chats know only 全部功能; anything else goes to the plugins and the library with no
    // chance draw.
    if (TextContains(message, "全部功能")) {
        answer = HelpText(*settings);
        source = HelpSource("全部功能");
    } else {
        answer = PluginOrKeyword(message, *settings, false, source);
        if (answer.empty()) return {};
    }
    if (!Pass(ReplyTo::Temp, fromUin, answer)) return {};
    // The temporary-chat job carries chatId besides the uin.
    m_links.queue.Enqueue(JobKind::TempText, fromUin, answer, chatId, source);
    return {std::move(answer), std::move(source)};
}

}  // namespace lanxi

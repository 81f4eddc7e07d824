#pragma once
// The robot's answers to chat: the built-in commands of friend messages, and the plugin and
// keyword answers of group and temporary-chat messages. Runs on the polling thread; every
// answer leaves through the send queue. Its three On*Message calls match MessageHandlers and
// say what they queued.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include "outgoing/queue.h"
#include "platform/platform.h"
#include "plugins/asker.h"
#include "robot/reply_guard.h"
#include "robot/watchdog.h"
#include "settings/settings.h"
#include "settings/tables.h"

namespace lanxi {

struct ResponderLinks {
    SettingsHolder& settings;
    ReplyLibrary& library;
    PluginAsker& plugins;
    OutgoingQueue& queue;
    const Watchdog& watchdog;
    ProgramStarter& programs;
    PowerControl& power;
    std::string launcherCommand;  // started by 掉线 (config/system.ini)
    std::string statisticsFile;   // the game assistant's statistics file (GBK path)
};

// What the robot queued in answer to a message, and why; an empty text when it sent nothing.
struct ChosenReply {
    std::string text;
    std::string source;
};

class RobotResponder {
public:
    explicit RobotResponder(ResponderLinks links, std::uint32_t seed = std::random_device{}());
    // Every answer passes the guard before it is queued; without one nothing is held back.
    // Set before the first message.
    void UseGuard(ReplyGuard* guard) { m_guard = guard; }

    ChosenReply OnFriendMessage(const std::string& account, const std::string& fromUin, const std::string& message);
    ChosenReply OnGroupMessage(const std::string& groupNumber, const std::string& groupCode, const std::string& message,
                               const std::string& groupUin, const std::string& senderAccount);
    ChosenReply OnTempMessage(const std::string& account, const std::string& fromUin, const std::string& chatId,
                              const std::string& message);

    std::string PickKeywordReply(const std::string& message);
    bool ReplyChanceHit();
    std::string HelpText();
    // Reads the statistics file once for the baselines of the GB and experience reports.
    void ReadBaselines();

    std::int32_t GbBaseline() const { return m_gbBaseline.load(); }
    std::int32_t ExperienceBaseline() const { return m_experienceBaseline.load(); }

private:
    std::string HelpText(const RobotSettings& settings);
    // The plugins' answer, else the library's (the default reply when no keyword is
    // contained), each with its source.
    std::string PluginOrKeyword(const std::string& message, const RobotSettings& settings, bool drawChance,
                                std::string& source);
    std::string CommandAnswer(int command, const std::string& account, const RobotSettings& settings);

    bool Admit(ReplyTo kind, const std::string& id, const std::string& sender, const std::string& message) {
        return !m_guard || m_guard->Admit(kind, id, sender, message);
    }
    bool Pass(ReplyTo kind, const std::string& id, const std::string& answer) {
        return !m_guard || m_guard->Pass(kind, id, answer);
    }

    ResponderLinks m_links;
    ReplyGuard* m_guard = nullptr;
    std::mutex m_randomMutex;
    std::mt19937 m_random;
    std::atomic<std::int32_t> m_gbBaseline{0};
    std::atomic<std::int32_t> m_experienceBaseline{0};
};

// The command word a friend message contains first in the command table, or nullptr;
// `help` tells whether that word asks for the help text.
const char* CommandWordIn(const std::string& message, bool* help = nullptr);
// The help text: the welcome, the function list while learning mode is on, the plugin lines.
std::string HelpTextOf(const RobotSettings& settings, PluginAsker& plugins);

// The source texts the send log shows for each kind of reply.
std::string CommandSource(const std::string& word);
std::string HelpSource(const std::string& word);
std::string PluginSource(const std::string& file, const std::string& trigger);
// `pair` is the pair's position in the library, shown from 1 as in reply.ini.
std::string KeywordSource(const std::string& keyword, std::size_t pair);
std::string KeywordChoiceSource(const KeywordLibrary& library, std::int64_t pair);

// Whether the account is one of the owner accounts (exact numbers, comma-separated).
bool IsOwnerAccount(const std::string& ownerAccounts, const std::string& account);

}  // namespace lanxi

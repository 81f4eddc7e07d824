#pragma once
// Keeps the robot out of reply loops and floods: two robots answering each other, or one
// member pasting fifty lines. Every automatic answer to a chat message asks here twice:
// Admit before it is worked out (some messages get no answer at all), Pass before it is
// queued (at most `limit` answers per conversation in any 60 s; the rest are dropped and
// counted in the log, one line per conversation and minute at most).

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace lanxi {

enum class ReplyTo { Friend, Group, Temp };

class ReplyGuard {
public:
    // `ownAccount` names the signed-in account (empty before the sign-in). A limit of 0 turns
    // the guard off but for the robot's own messages: those are never answered.
    ReplyGuard(Clock& clock, int limitPerMinute, std::function<std::string()> ownAccount);

    // Whether a message may be answered at all: never one from the robot's own account, nor
    // in a group one that repeats the robot's own last answer there of less than 10 s ago.
    bool Admit(ReplyTo kind, const std::string& id, const std::string& senderAccount, const std::string& message);
    // Whether the answer may be queued now; counts it when it may.
    bool Pass(ReplyTo kind, const std::string& id, const std::string& answer);

    int Limit() const { return m_limit; }

private:
    using Time = std::chrono::steady_clock::time_point;
    struct Record {
        std::vector<Time> sent;  // of the last minute, oldest first, at most the limit
        std::string lastAnswer;  // groups only
        Time lastAnswerAt{};
        std::size_t dropped = 0;  // since the last log line
        Time loggedAt{};
        bool logged = false;
    };
    using Key = std::pair<ReplyTo, std::string>;

    void Forget(Time now);
    void ReportDrops(const Key& key, Record& record, Time now, bool force);

    Clock& m_clock;
    const int m_limit;
    std::function<std::string()> m_ownAccount;
    std::mutex m_mutex;
    std::map<Key, Record> m_records;
    std::size_t m_sweepAt = 256;
};

}  // namespace lanxi

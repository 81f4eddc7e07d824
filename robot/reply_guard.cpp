/*
 * Keeps, per conversation (kind and id), the times of the answers sent in the last minute, the
 * last group answer and a count of drops not yet logged, all under one mutex. Admit reads a record
 * to refuse echoes of the robot's own group answer; Pass prunes and counts it, and every so often
 * sweeps out quiet records.
 */
#include "robot/reply_guard.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/text.h"

namespace lanxi {
namespace {

constexpr auto kWindow = std::chrono::seconds(60);
constexpr auto kRepeatWindow = std::chrono::seconds(10);

const char* KindName(ReplyTo kind) {
    switch (kind) {
    case ReplyTo::Friend:
        return "friend";
    case ReplyTo::Group:
        return "group";
    case ReplyTo::Temp:
        return "temporary chat";
    }
    return "";
}

// A message as the router hands it keeps the quotes of its text piece and the web client's
// trailing space; an answer has neither.
std::string Bare(const std::string& text) {
    std::string bare = Trim(text);
    // Strips one pair of enclosing quotes and the spaces inside them: ` "hi " ` becomes `hi`. A
    // lone quote is left as it is.
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') bare = Trim(bare.substr(1, bare.size() - 2));
    return bare;
}

}  // namespace

// A negative limit counts as 0, the switched-off guard.
ReplyGuard::ReplyGuard(Clock& clock, int limitPerMinute, std::function<std::string()> ownAccount)
    : m_clock(clock), m_limit(std::max(limitPerMinute, 0)), m_ownAccount(std::move(ownAccount)) {}

bool ReplyGuard::Admit(ReplyTo kind, const std::string& id, const std::string& senderAccount,
                       const std::string& message) {
    // The own-account check comes first and holds even with the guard off; an empty sender is
    // never taken for the robot.
    if (!senderAccount.empty() && m_ownAccount && senderAccount == m_ownAccount()) return false;
    // Echo detection needs the records that only Pass keeps, so with limit 0 everything else is
    // admitted.
    if (kind != ReplyTo::Group || m_limit == 0) return true;
    std::lock_guard lock(m_mutex);
    auto found = m_records.find(Key{kind, id});
    if (found == m_records.end() || found->second.lastAnswer.empty()) return true;
    const Record& record = found->second;
    // Refused only when both hold: the robot's last answer here is under 10 s old and the bare
    // message equals it.
    return !(m_clock.SteadyNow() - record.lastAnswerAt < kRepeatWindow && Bare(message) == record.lastAnswer);
}

bool ReplyGuard::Pass(ReplyTo kind, const std::string& id, const std::string& answer) {
    if (m_limit == 0) return true;
    std::lock_guard lock(m_mutex);
    Time now = m_clock.SteadyNow();
    Key key{kind, id};
    Record& record = m_records[key];
    // `sent` is oldest first, so everything before the first fresh time is stale: with times 0, 10
    // and 20 s and now 61 s, only 0 goes.
    auto fresh = std::find_if(record.sent.begin(), record.sent.end(), [&](Time t) { return now - t < kWindow; });
    record.sent.erase(record.sent.begin(), fresh);
    // With a limit of 3 and three answers still fresh, the answer is dropped and counted.
    if (record.sent.size() >= static_cast<std::size_t>(m_limit)) {
        ++record.dropped;
        ReportDrops(key, record, now, false);
        return false;
    }
    record.sent.push_back(now);
    // Also after an answer that passes, so drops held back by the once-a-minute rule get logged
    // once the conversation is served again.
    ReportDrops(key, record, now, false);
    if (kind == ReplyTo::Group) {
        record.lastAnswer = Bare(answer);
        record.lastAnswerAt = now;
    }
    // Sweeps only when the map has grown to the threshold, so the cost of Forget is spread over
    // many calls.
    if (m_records.size() >= m_sweepAt) Forget(now);
    return true;
}

void ReplyGuard::ReportDrops(const Key& key, Record& record, Time now, bool force) {
    if (record.dropped == 0) return;
    // At most one line per conversation per minute unless forced; the count keeps growing in
    // between.
    if (!force && record.logged && now - record.loggedAt < kWindow) return;
    LogWarning("guard", std::to_string(record.dropped) + " answer(s) to " + KindName(key.first) + " " + key.second +
                            " dropped: more than " + std::to_string(m_limit) + " in a minute");
    record.dropped = 0;
    record.loggedAt = now;
    record.logged = true;
}

// Conversations quiet for a minute are forgotten, so that a robot that meets many
// conversations keeps its size; drops not yet told are told first.
void ReplyGuard::Forget(Time now) {
    for (auto it = m_records.begin(); it != m_records.end();) {
        Record& record = it->second;
        // All three must hold: no answer in the last minute, no group answer in the last 10 s, and
        // no log line in the last minute, so a record whose drops were just logged keeps its
        // throttle.
        bool quiet = (record.sent.empty() || now - record.sent.back() >= kWindow) &&
                     now - record.lastAnswerAt >= kRepeatWindow && (!record.logged || now - record.loggedAt >= kWindow);
        if (!quiet) {
            ++it;
            continue;
        }
        // Forced, so drops counted since the last line are logged before the record and its count
        // vanish.
        ReportDrops(it->first, record, now, true);
        it = m_records.erase(it);
    }
    // The next sweep waits until the map doubles: 300 records kept put it at 600, and it never
    // goes below 256.
    m_sweepAt = std::max<std::size_t>(256, m_records.size() * 2);
}

}  // namespace lanxi

#pragma once
// Turns one message text into the request that delivers it to a friend, a group or a
// non-friend, with the robot's font, size, colour and style. Called on the send workers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "foundation/endpoints.h"
#include "login/session.h"
#include "outgoing/pictures.h"
#include "outgoing/wire.h"
#include "settings/settings.h"

namespace lanxi {

// What became of one send: the service took it (retcode 0), refused it (another retcode),
// or no readable answer came back (network error, time-out, garbage).
enum class SendOutcome { Accepted, Refused, Failed };

// How many sends ended each way since the robot started.
struct SendCounts {
    std::uint64_t accepted = 0;
    std::uint64_t refused = 0;
    std::uint64_t failed = 0;
};

// One finished send, for those who watch the robot's traffic.
struct SendReport {
    const char* kind = "";  // "friend", "group", "temporary-chat"
    std::string target;     // the uin the text went to
    std::string source;     // the reply's source, as queued
    SendOutcome outcome = SendOutcome::Failed;
    std::string retcode;  // the service's code when it answered one
};

// The outcome of a send request's answer; `retcode` gets the service's code when there is one.
SendOutcome SendOutcomeOf(bool answered, const std::string& answer, std::string& retcode);

class MessageSender {
public:
    MessageSender(const WebSession& session, const Endpoints& endpoints, const SettingsHolder& settings,
                  const PictureList& pictures);

    // Each blocks until its requests are answered. The outcome is logged (kind, target, the
    // reply's source when there is one, outcome) and counted; nothing is repeated.
    SendOutcome SendFriendText(const std::string& uin, const std::string& text, const std::string& source = {});
    SendOutcome SendGroupText(const std::string& groupUin, const std::string& text, const std::string& groupCode,
                              const std::string& source = {});
    SendOutcome SendTempText(const std::string& uin, const std::string& text, const std::string& chatId,
                             const std::string& source = {});

    SendCounts Counts() const;
    // Called on the send worker after each send is logged and counted; set before the
    // workers start. Must not block.
    void SetReportObserver(std::function<void(const SendReport&)> observer) { m_observer = std::move(observer); }

private:
    std::string Get(const std::string& pathAndQuery) const;
    SendOutcome Post(const char* kind, const std::string& target, const std::string& path, const std::string& body,
                     const std::string& source);

    const WebSession& m_session;
    const Endpoints& m_endpoints;
    const SettingsHolder& m_settings;
    const PictureList& m_pictures;
    std::atomic<std::uint64_t> m_accepted{0}, m_refused{0}, m_failed{0};
    // The service keeps only the latest chat signature per partner: two temporary-chat sends
    // in parallel would each fetch one and the first would go out with a stale signature.
    std::mutex m_tempMutex;
    std::function<void(const SendReport&)> m_observer;
};

}  // namespace lanxi

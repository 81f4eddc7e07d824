#pragma once
// A small scripted channel and contact server for the event-channel and send-queue tests,
// on RawHttpServer: polls answer from a queue (held a while when it is empty), account
// lookups answer from a table, sends and signature requests are recorded.

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/endpoints.h"
#include "support/raw_http_server.h"

namespace lanxi::test {

class ChannelFake {
public:
    ChannelFake();
    ~ChannelFake();

    Endpoints Hosts() const;

    // The next poll answers. With none queued a poll is held `holdMs` and answered
    // {"retcode":102,"errmsg":""}; with holdMs 0 it is answered at once.
    void QueuePoll(const std::string& answer);
    void SetPollHold(int holdMs);
    int Polls() const;

    // Lookups: the account of a uin is "1" + uin unless set here; a uin marked failing gets
    // an error answer without "account". Each lookup takes `delayMs`.
    void SetAccount(const std::string& uin, const std::string& account);
    void FailLookup(const std::string& uin);
    void SetLookupDelay(int delayMs);
    int MaxLookupsInFlight() const;
    int Lookups() const;

    // The custom-face list answer of "/cgi-bin/webqq_app/?cmd=1".
    void SetPictureAnswer(const std::string& answer);
    // The answer to "/channel/login2" (a channel login).
    void SetChannelLoginAnswer(const std::string& answer);

    // Requests whose target starts with `pathPrefix`, in arrival order.
    std::vector<RawHttpRequest> RequestsTo(const std::string& pathPrefix) const;
    // Waits until `count` requests to `pathPrefix` have arrived.
    bool WaitFor(const std::string& pathPrefix, std::size_t count, int timeoutMs) const;

private:
    std::optional<std::string> Handle(const RawHttpRequest& request);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<std::string> m_polls;
    int m_holdMs = 200;
    int m_pollCount = 0;
    std::map<std::string, std::string> m_accounts;
    std::set<std::string> m_failing;
    int m_lookupDelayMs = 0;
    int m_inFlight = 0, m_maxInFlight = 0, m_lookups = 0;
    std::string m_pictures = "{\"retcode\":0}";
    std::string m_channelLogin;
    std::vector<RawHttpRequest> m_requests;
    RawHttpServer m_server;  // last: stopped first, while the state above still lives
};

// The JSON text of the "r" field of a form body, percent-decoded.
std::string FormField(const std::string& body, const std::string& name);
std::string PercentDecode(const std::string& text);

}  // namespace lanxi::test

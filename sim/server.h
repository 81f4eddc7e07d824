#pragma once
// The local stand-in of the QQ web client's service: every endpoint role on one port of
// 127.0.0.1, plus a control interface (C++ calls here, HTTP under /_sim/) for tests and the demo.
// Identifiers (uins, account numbers, group codes) are decimal texts, like everywhere else.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "sim/records.h"

namespace lanxi::sim {

// The built-in world: one robot account, two friends, one group, one stranger.
Seed DefaultSeed();
// Reads a JSON seed file (format in --help); relative picture paths are taken from its folder.
bool LoadSeedFile(const std::string& path, Seed& seed, std::string& error);
// The same from JSON text; relative picture paths are taken from `folder`.
bool ParseSeed(const std::string& json, Seed& seed, std::string& error, const std::string& folder = "");

// The pieces the tests and the demo build messages from.
Piece TextPiece(std::string text);
Piece FacePiece(int face);

class Server {
public:
    explicit Server(Seed seed = DefaultSeed());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on host:port (port 0: an ephemeral one) and serves on a background thread.
    // Returns the port, or 0 when it cannot listen.
    int Start(const std::string& host = "127.0.0.1", int port = 0);
    void Stop();
    int Port() const;
    std::string Address() const;  // "127.0.0.1:port"

    // The world. Reset puts back a seed and clears sessions, events, records and faults.
    // The /_sim/ control requests make the same calls with the same checks: identifiers are
    // decimal (a person's account number may be left out); false when one is not, or when the
    // account or group named does not exist.
    void Reset(Seed seed = DefaultSeed());
    bool AddAccount(const AccountInfo& account);
    bool AddFriend(const std::string& account, const Person& person);
    bool AddGroup(const std::string& account, const GroupInfo& group);
    bool AddMember(const std::string& gid, const Person& person);
    bool AddStranger(const Person& person);
    bool SetCaptcha(const std::string& account, bool on);
    // The next /login answers of this account carry this code (0 = normal behaviour again).
    bool ForceLoginCode(const std::string& account, int code);
    void SetPollHold(int ms);
    // Before Start: a kept-alive connection is closed after `idleSeconds` without a request
    // and after `maxRequests` answers, as real servers do (defaults 5 s and 100,000).
    void SetKeepAlive(int idleSeconds, std::size_t maxRequests);
    void SetJoinNoticeNumbers(bool on);
    void SetLatestVersion(const std::string& version);
    bool AddPicture(const std::string& account, const std::string& contentType, const std::string& bytes);

    // The code shown by the account's last captcha picture (empty when none was fetched).
    std::string CaptchaCode(const std::string& account) const;
    // The verify code the account's last /check handed out without a captcha.
    std::string VerifyCode(const std::string& account) const;
    SessionInfo Session(const std::string& account) const;
    std::vector<Person> Members(const std::string& gid) const;
    std::vector<Picture> Pictures(const std::string& account) const;

    // Queues an event for the account's session (kept for the next session when none is open).
    bool Inject(const std::string& account, const Event& event, std::string* error = nullptr);
    std::size_t PendingEvents(const std::string& account) const;

    // The path as the request names it, starting with "/"; anything else is ignored.
    void SetFault(const std::string& path, const Fault& fault);
    void ClearFault(const std::string& path);
    void ClearFaults();
    // Whether a fault is set for the path (one with a count goes once that many requests met it).
    bool HasFault(const std::string& path) const;

    std::vector<SentMessage> Sends() const;
    // The sends recorded so far, forgetting them (a long run reads them as it goes).
    std::vector<SentMessage> TakeSends();
    // Every fault applied to a send so far, forgetting them: which message each one met.
    std::vector<FaultedSend> TakeFaultedSends();
    std::vector<JoinAnswer> JoinAnswers() const;
    std::vector<Removal> Removals() const;
    std::vector<RequestRecord> Requests() const;
    // Most requests to a path that were in progress at the same time.
    int PeakConcurrency(const std::string& path) const;
    void ClearRecords();

    // Demo scenario: a friend and a group talk to the signed-in robot on a timer.
    void StartDemo(int intervalMs = 4000);
    // Printed lines for the demo (messages the robot sent, joins applied), off by default.
    void SetEcho(bool on);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace lanxi::sim

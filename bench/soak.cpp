// The whole robot against the stand-in for a long run: events of every kind (friend, group and
// temporary-chat messages, shakes, status changes, member notices) while the stand-in injects
// every fault it has (garbage, truncation, very large answers, resets, 500s, delays, hangs, the
// service away and back). Prints what was handled and sent, what was lost or doubled, resident
// memory at 10 %, 50 % and 100 % of the run, the user and system CPU of the whole run and the
// most any one second took. Ends with code 1 when a reply was doubled, lost without a recorded
// fault, refused or answered no event.
//
//   soak_robot [--events N] [--accelerated]
//
// (--check, which the verdict once needed, is still taken and changes nothing.)
//
// --accelerated: the stand-in holds an empty poll as the service does (longer than the robot
// counts as a held answer) and answers it at once when events come, so the robot never backs
// off between batches and a batch is taken as soon as it is injected; a fault meant for the
// next poll releases the held one with a status change, which asks for no reply. The batches
// and the faults per batch are as without it, so the faults keep their density.
//
// Every reply is matched to the event it answers: a message carries an id that the echo plugin
// sends back, a member notice names a member whose nick carries the id, and a shake comes from
// a friend of its own (friends are taken in turn from a pool that lasts two batches, and every
// batch settles before the next). The stand-in records which message each fault on a send met;
// a missing reply is lost by design only when such a record says the fault kept it from the
// service. This file is compiled as UTF-8 (the stand-in's texts); the robot's files are
// converted to GBK where they are written.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/robot_app.h"
#include "foundation/charsets.h"
#include "foundation/null_screen.h"
#include "platform/credential_store.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using namespace lanxi;
namespace defaults = sim::defaults;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ids are written with letters that spell no command word and no digit: a "1" in a group
// message asks for the help text, "GB" or "OC" in a friend message for a report.
constexpr char kIdLetters[] = "hjkmnpqrstuvwxyz";
constexpr const char* kShakeReply = "别抖啦，我在呢~";

std::string IdText(std::size_t id) {
    std::string text;
    do {
        text.insert(text.begin(), kIdLetters[id % 16]);
        id /= 16;
    } while (id);
    return "#" + text + "#";
}

// The id inside a reply, or -1.
long long IdOf(const std::string& text) {
    std::size_t open = text.find('#');
    std::size_t close = open == std::string::npos ? open : text.find('#', open + 1);
    if (close == std::string::npos || close == open + 1) return -1;
    long long id = 0;
    for (std::size_t i = open + 1; i < close; ++i) {
        const char* at = std::strchr(kIdLetters, text[i]);
        if (!at || !*at) return -1;
        id = id * 16 + (at - kIdLetters);
    }
    return id;
}

double ResidentMb() {
    long pages = 0, resident = 0;
    std::ifstream statm("/proc/self/statm");
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Bytes the allocator has handed out and not had back: what the robot holds, apart from pages
// the allocator keeps for reuse.
double HeapInUseMb() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

long long CpuTicks() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::size_t close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t i = close + 2; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += all[i];
        }
    }
    // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
    if (fields.size() < 13) return 0;
    return std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str());
}

// When and on which tree the figures were taken, to go beside them wherever they are quoted.
std::string TakenAt() {
    char text[32];
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
    return text;
}

std::string Commit() {
    std::string command =
        std::string("git -C '") + LANXI_SOURCE_DIR + "' describe --always --dirty --abbrev=12 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out.empty() ? "unknown" : out;
}

class CountingScreen : public NullScreen {
public:
    void ShowMessage(const std::string&, const std::string&) override { ++messages; }
    void AddInboxRow(const std::string&, const std::string&, const std::string&) override { ++rows; }
    void ShowSessionState(bool answering, const std::string&) override { ++(answering ? back : dead); }

    std::atomic<long long> messages{0}, rows{0}, dead{0}, back{0};
};

void WriteFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A working folder: settings that answer everything, member notices on, the echo plugin on.
fs::path MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "lanxi-soak-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::exit(1);
    fs::path folder = pattern;
    fs::create_directories(folder / "config");
    fs::create_directories(folder / "plugin");
    std::string settings =
        "[号码设置]\r\n不回复的号码=\r\n[机器人设置]\r\n机器人姓名=岚汐\r\n学习模式=假\r\n群员提示=真\r\n"
        "[发言设置]\r\n字号=2\r\n是否随机颜色=假\r\n颜色=C71585\r\n粗体=假\r\n斜体=假\r\n下划线=假\r\n"
        "[回复设置]\r\n回复几率=100\r\n默认回复=\r\n震动回复=" + std::string(kShakeReply) +
        "\r\n[群管系统]\r\n启用=假\r\n自动同意=假\r\n";
    WriteFile(folder / "config" / "zrset.ini", Utf8ToGbk(settings));
    fs::copy_file(std::string(LANXI_BINARY_DIR) + "/examples/plugin/echo.zrp.so", folder / "plugin" / "echo.zrp.so");
    WriteFile(folder / "plugin" / "echo.zrp.so.ini", "1");
    return folder;
}

enum class Kind { Friend, Group, Temp, Shake, Status, Notice };
constexpr Kind kMix[] = {Kind::Friend, Kind::Group, Kind::Friend, Kind::Temp,
                         Kind::Group,  Kind::Shake, Kind::Status, Kind::Notice};

// The replies are tallied in three groups: messages (friend, group, temporary chat), shakes and
// member notices.
enum Group { kMessages, kShakes, kNotices, kGroups };
constexpr const char* kGroupNames[] = {"messages", "shakes", "notices"};

bool Expects(std::size_t id) { return kMix[id % 8] != Kind::Status; }
Group GroupOf(std::size_t id) {
    Kind kind = kMix[id % 8];
    return kind == Kind::Shake ? kShakes : kind == Kind::Notice ? kNotices : kMessages;
}
// Where the reply to an event of this kind goes.
const char* EndpointOf(std::size_t id) {
    switch (kMix[id % 8]) {
    case Kind::Group:
    case Kind::Notice:
        return "send_qun_msg2";
    case Kind::Temp:
        return "send_sess_msg2";
    default:
        return "send_buddy_msg2";
    }
}

// Over the second after which the robot takes an empty answer for a held poll, not a refusal.
constexpr int kAcceleratedPollHoldMs = 3000;

// Shakers and members come from pools of uins far from the built-in world's.
constexpr unsigned long long kShakerUin = 3200000000, kShakerAccount = 3300000000;
constexpr unsigned long long kMemberUin = 3400000000, kMemberAccount = 3500000000;

// Large enough that a shaker or member is taken again only two batches later.
std::size_t PoolSize(std::size_t batch) { return batch / 4 + 8; }

sim::Seed MakeSeed(std::size_t pool) {
    sim::Seed seed = sim::DefaultSeed();
    for (sim::AccountInfo& account : seed.accounts) {
        if (account.account != defaults::kAccount) continue;
        for (std::size_t i = 0; i < pool; ++i)
            account.friends.push_back(sim::Person{std::to_string(kShakerUin + i), std::to_string(kShakerAccount + i),
                                                  "shaker " + std::to_string(i)});
    }
    for (std::size_t i = 0; i < pool; ++i)
        seed.strangers.push_back(
            sim::Person{std::to_string(kMemberUin + i), std::to_string(kMemberAccount + i), "member"});
    return seed;
}

struct Tally {
    std::vector<unsigned char> replies;  // per id: replies delivered (saturating)
    std::vector<unsigned char> kept;     // per id: a recorded fault kept a reply from the service
    long long unmatchedSends = 0, unmatchedKept = 0, refused = 0;
    std::array<long long, 7> faultsOnSends{};  // by fault kind
};

class Soak {
public:
    Soak(std::size_t events, bool accelerated)
        : m_events(events),
          m_accelerated(accelerated),
          m_batch(std::max<std::size_t>(100, events / 500)),
          m_pool(PoolSize(m_batch)),
          m_server(MakeSeed(m_pool)) {
        m_tally.replies.assign(events, 0);
        m_tally.kept.assign(events, 0);
        m_shakeOf.assign(m_pool, -1);
    }

    int Run();

private:
    sim::Event EventFor(std::size_t id);
    long long IdOfSend(const sim::SentMessage& sent) const;
    void TakeSends();
    void Settle(std::size_t upTo);
    void TrafficFault(std::size_t batch);
    void BoundaryFault(std::size_t boundary, int port);

    std::size_t m_events;
    bool m_accelerated;
    std::size_t m_batch, m_pool;
    sim::Server m_server;
    Tally m_tally;
    std::vector<long long> m_shakeOf;  // per shaker: the id of its latest shake
    std::size_t m_shakes = 0, m_notices = 0;
    long long m_faults = 0, m_outages = 0;
    Clock::time_point m_lastSend = Clock::now();
};

sim::Event StatusChange(bool online) {
    sim::Event event;
    event.kind = sim::Event::Raw;
    event.text = std::string(R"({"poll_type":"buddies_status_change","value":{"uin":)") + defaults::kFriendUin +
                 (online ? R"(,"status":"online","client_type":21}})" : R"(,"status":"away","client_type":1}})");
    return event;
}

sim::Event Soak::EventFor(std::size_t id) {
    sim::Event event;
    const std::string text = "复读 " + IdText(id);
    switch (kMix[id % 8]) {
    case Kind::Friend:
        event.kind = sim::Event::FriendMessage;
        event.uin = defaults::kOwnerUin;
        event.content = {sim::TextPiece(text)};
        break;
    case Kind::Group:
        event.kind = sim::Event::GroupMessage;
        event.gid = defaults::kGroupGid;
        event.uin = defaults::kOwnerUin;
        event.content = {sim::TextPiece(text)};
        break;
    case Kind::Temp:
        event.kind = sim::Event::TempMessage;
        event.uin = defaults::kStrangerUin;
        event.gid = defaults::kGroupGid;
        event.content = {sim::TextPiece(text)};
        break;
    case Kind::Shake: {
        const std::size_t shaker = m_shakes++ % m_pool;
        m_shakeOf[shaker] = static_cast<long long>(id);
        event.kind = sim::Event::Shake;
        event.uin = std::to_string(kShakerUin + shaker);
        break;
    }
    case Kind::Status:
        event = StatusChange(id % 16 < 8);
        break;
    case Kind::Notice: {
        // Each member of the pool joins and, next time round, leaves. The robot's notice names
        // the member by the nick it looks up, which carries the id.
        const std::size_t member = m_notices % m_pool;
        event.kind = (m_notices / m_pool) % 2 == 0 ? sim::Event::MemberJoined : sim::Event::MemberLeft;
        ++m_notices;
        event.gid = defaults::kGroupGid;
        event.uin = std::to_string(kMemberUin + member);
        m_server.AddStranger(sim::Person{event.uin, std::to_string(kMemberAccount + member), "路人" + IdText(id)});
        break;
    }
    }
    return event;
}

// The event a send answers, or -1: a shake's reply by the shaker it goes to, the others by the
// id in their text, on the endpoint their kind replies on.
long long Soak::IdOfSend(const sim::SentMessage& sent) const {
    if (sent.text == kShakeReply) {
        if (sent.endpoint != "send_buddy_msg2") return -1;
        unsigned long long uin = std::strtoull(sent.to.c_str(), nullptr, 10);
        if (uin < kShakerUin || uin >= kShakerUin + m_pool) return -1;
        return m_shakeOf[uin - kShakerUin];
    }
    long long id = IdOf(sent.text);
    if (id < 0 || static_cast<std::size_t>(id) >= m_events || !Expects(static_cast<std::size_t>(id)) ||
        sent.endpoint != EndpointOf(static_cast<std::size_t>(id)))
        return -1;
    return id;
}

void Soak::TakeSends() {
    // Faults first: a fault is recorded when its request arrives, a send when it is answered.
    for (const sim::FaultedSend& faulted : m_server.TakeFaultedSends()) {
        ++m_tally.faultsOnSends[static_cast<std::size_t>(faulted.kind)];
        if (!faulted.swallowed) continue;
        long long id = IdOfSend(faulted.message);
        if (id < 0) {
            ++m_tally.unmatchedKept;
            continue;
        }
        m_tally.kept[static_cast<std::size_t>(id)] = 1;
    }
    std::vector<sim::SentMessage> sends = m_server.TakeSends();
    if (sends.empty()) return;
    m_lastSend = Clock::now();
    for (const sim::SentMessage& sent : sends) {
        if (sent.retcode != 0) {
            if (std::getenv("SOAK_DEBUG"))
                std::fprintf(stderr, "refused %s %d %s\n", sent.endpoint.c_str(), sent.retcode, sent.text.c_str());
            ++m_tally.refused;
            continue;
        }
        long long id = IdOfSend(sent);
        if (id < 0) {
            if (std::getenv("SOAK_DEBUG"))
                std::fprintf(stderr, "unmatched %s to %s: %s\n", sent.endpoint.c_str(), sent.to.c_str(),
                             sent.text.c_str());
            ++m_tally.unmatchedSends;
            continue;
        }
        unsigned char& seen = m_tally.replies[static_cast<std::size_t>(id)];
        if (seen < 255) ++seen;
    }
}

// Waits until the stand-in has handed over every event and the replies have stopped coming.
// The quiet spell counts from the last send or from when the last events were still waiting,
// whichever is later: the robot spaces its polls up to 5 s apart, so the poll that takes a
// batch may come long after the last send, and its answer is still on its way when the queue
// shows empty. A fault or an outage set at that moment would take the answer's events with it
// (the service keeps nothing it has handed out), which no robot could deliver.
void Soak::Settle(std::size_t upTo) {
    const auto started = Clock::now();
    auto lastWaiting = started;  // the batch was injected just before
    // A held poll is there the moment the events are: a shorter quiet spell will do.
    const auto quiet = std::chrono::milliseconds(m_accelerated ? 50 : 150);
    for (;;) {
        TakeSends();
        bool drained = m_server.PendingEvents(defaults::kAccount) == 0;
        if (!drained) lastWaiting = Clock::now();
        const auto quietSince = std::max(m_lastSend, lastWaiting);
        bool complete = drained;
        for (std::size_t id = upTo > 2000 ? upTo - 2000 : 0; complete && id < upTo; ++id)
            complete = !Expects(id) || m_tally.replies[id] > 0 || m_tally.kept[id];
        // Quiet and complete: the stand-in's request records (kept for tests) are let go too,
        // so that its memory does not hide the robot's.
        if (drained && complete && Clock::now() - quietSince > quiet) {
            TakeSends();
            m_server.ClearRecords();
            return;
        }
        // A reply that does not come is given up on after a quiet spell; a busy machine may be slow.
        if ((drained && Clock::now() - quietSince > std::chrono::milliseconds(4000)) ||
            Clock::now() - started > std::chrono::seconds(120)) {
            TakeSends();
            m_server.ClearRecords();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Faults that meet the robot's sends and lookups while messages flow.
void Soak::TrafficFault(std::size_t batch) {
    // What is left of the last ones goes (a hung request is answered now).
    m_server.ClearFaults();
    sim::Fault fault;
    std::string path;
    switch (batch % 8) {
    case 0: fault.kind = sim::Fault::Garbage; fault.count = 3; path = "/channel/send_buddy_msg2"; break;
    case 1: fault.kind = sim::Fault::Truncated; fault.count = 3; path = "/channel/send_qun_msg2"; break;
    case 2: fault.kind = sim::Fault::Large; fault.size = 1 << 20; fault.count = 2; path = "/channel/send_sess_msg2"; break;
    case 3: fault.kind = sim::Fault::Close; fault.count = 3; path = "/channel/send_buddy_msg2"; break;
    case 4: fault.kind = sim::Fault::Status500; fault.count = 2; path = "/channel/send_qun_msg2"; break;
    case 5: fault.kind = sim::Fault::Delay; fault.delayMs = 300; fault.count = 5; path = "/channel/send_buddy_msg2"; break;
    case 6: fault.kind = sim::Fault::Delay; fault.delayMs = 200; fault.count = 3; path = "/api/get_friend_uin2"; break;
    default: fault.kind = sim::Fault::Hang; fault.count = 1; path = "/channel/send_buddy_msg2"; break;
    }
    m_server.SetFault(path, fault);
    m_faults += fault.count;
}

// Faults that meet the polls, set while no event waits (a garbled poll answer would take its
// events with it, and nothing could deliver them), and the service going away and back.
void Soak::BoundaryFault(std::size_t boundary, int port) {
    const char* poll = "/channel/poll2";
    sim::Fault fault;
    fault.count = 1;
    switch (boundary % 7) {
    case 0: fault.kind = sim::Fault::Garbage; break;
    case 1: fault.kind = sim::Fault::Truncated; break;
    case 2: fault.kind = sim::Fault::Large; fault.size = 4 << 20; break;
    case 3: fault.kind = sim::Fault::Close; break;
    case 4: fault.kind = sim::Fault::Status500; fault.count = 2; break;
    case 5: fault.kind = sim::Fault::Hang; break;
    default:
        // Away long enough for the dead session to be shown (1 s is configured), then back.
        m_server.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        if (m_server.Start("127.0.0.1", port) != port) {
            std::fprintf(stderr, "the stand-in could not listen on port %d again\n", port);
            std::exit(1);
        }
        ++m_outages;
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return;
    }
    m_server.SetFault(poll, fault);
    m_faults += fault.count;
    if (m_accelerated) m_server.Inject(defaults::kAccount, StatusChange(true));
    // The robot spaces its polls out while they come back empty: wait until they met the
    // fault, then until the last one is answered (a poll is held 100 ms).
    while (m_server.HasFault(poll)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fault.kind == sim::Fault::Hang) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_server.ClearFault(poll);
    }
    if (m_accelerated) {
        // The poll that met the fault may be held, waiting for events: it is released with a
        // second status change, which its broken answer takes with it, before the next batch.
        m_server.Inject(defaults::kAccount, StatusChange(false));
        while (m_server.PendingEvents(defaults::kAccount) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

int Soak::Run() {
    const std::string takenAt = TakenAt(), commit = Commit();
    m_server.SetPollHold(m_accelerated ? kAcceleratedPollHoldMs : 100);
    const int port = m_server.Start();
    if (port == 0) return 1;
    fs::path folder = MakeFolder();

    CountingScreen screen;
    SystemConfig config = DefaultSystemConfig();
    config.Endpoints = EndpointsAt(m_server.Address());
    config.DeadSessionSeconds = 1;
    config.RepliesPerMinute = 0;  // every message must be answered: the guard would drop most
    PlatformServices platform = LinuxPlatform();
    platform.Credentials = std::make_unique<NoCredentialStore>();  // nothing reaches the desktop's keyring
    auto app = std::make_unique<RobotApp>(screen, platform, config, folder.string() + "/");
    if (app->SignIn(defaults::kAccount, defaults::kPassword, PasswordSource::Typed, Status::Online) !=
        RobotApp::SignInResult::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    app->StartUp();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the row fills are done
    m_server.TakeSends();

    std::atomic<bool> stop{false};
    std::atomic<double> busiest{0};
    std::thread sampler([&] {
        const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
        long long last = CpuTicks();
        auto lastTime = Clock::now();
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            long long now = CpuTicks();
            auto nowTime = Clock::now();
            double seconds = std::chrono::duration<double>(nowTime - lastTime).count();
            double share = static_cast<double>(now - last) / ticksPerSecond / seconds * 100.0;
            if (share > busiest) busiest = share;
            last = now;
            lastTime = nowTime;
        }
    });

    const std::size_t batch = m_batch;
    const auto started = Clock::now();
    double rss10 = 0, rss50 = 0, rss100 = 0, heap10 = 0, heap50 = 0, heap100 = 0;
    std::size_t next = 0, batches = 0;
    while (next < m_events) {
        if (batches % 2 == 1) TrafficFault(batches / 2);
        const std::size_t end = std::min(m_events, next + batch);
        while (next < end) {
            if (m_server.PendingEvents(defaults::kAccount) >= 200) {
                TakeSends();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            m_server.Inject(defaults::kAccount, EventFor(next++));
        }
        Settle(end);
        ++batches;
        // Taken while the robot is idle between batches, before a boundary fault: a very large
        // poll answer still on its way would be counted as held.
        if (!rss10 && next * 10 >= m_events) rss10 = ResidentMb(), heap10 = HeapInUseMb();
        if (!rss50 && next * 2 >= m_events) rss50 = ResidentMb(), heap50 = HeapInUseMb();
        if (batches % 5 == 0) BoundaryFault(batches / 5 - 1, port);
        if (batches % 50 == 0)
            std::fprintf(stderr, "  %zu events, %.1f MB, %.0f s\n", next, ResidentMb(),
                         std::chrono::duration<double>(Clock::now() - started).count());
    }
    m_server.ClearFaults();
    Settle(m_events);
    rss100 = ResidentMb();
    heap100 = HeapInUseMb();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    stop = true;
    sampler.join();

    // Per group: expected, replies delivered, events answered more than once, missing
    // replies a recorded fault kept from the service, and missing replies nothing excuses.
    struct Row {
        long long expected = 0, sent = 0, doubled = 0, keptByFault = 0, lost = 0, sentDespiteFault = 0;
    } rows[kGroups + 1];
    for (std::size_t id = 0; id < m_events; ++id) {
        if (!Expects(id)) continue;
        for (Row* row : {&rows[GroupOf(id)], &rows[kGroups]}) {
            ++row->expected;
            row->sent += m_tally.replies[id];
            if (m_tally.replies[id] > 1) ++row->doubled;
            if (m_tally.replies[id] == 0 && m_tally.kept[id]) ++row->keptByFault;
            if (m_tally.replies[id] == 0 && !m_tally.kept[id]) ++row->lost;
            if (m_tally.replies[id] > 0 && m_tally.kept[id]) ++row->sentDespiteFault;
        }
        if (std::getenv("SOAK_DEBUG") && m_tally.replies[id] != 1)
            std::fprintf(stderr, "id %zu kind %d batch %zu: %d replies, kept by a fault %d\n", id, (int)kMix[id % 8],
                         id / batch, m_tally.replies[id], m_tally.kept[id]);
    }
    const Row& all = rows[kGroups];
    const auto& onSends = m_tally.faultsOnSends;
    long long faultsOnSends = 0;
    for (long long n : onSends) faultsOnSends += n;

    std::printf("soak: %zu events (friend, group, temporary chat, shake, status change, member notice),\n"
                "      %lld faults injected, the service away and back %lld times, %.0f s\n",
                m_events, m_faults, m_outages, elapsed);
    std::printf("taken %s on commit %s\n", takenAt.c_str(), commit.c_str());
    std::printf("events handled: %zu taken by polls, %lld inbox rows\n",
                m_events - m_server.PendingEvents(defaults::kAccount), screen.rows.load());
    std::printf("replies      expected     sent  doubled  lost to a fault  lost\n");
    for (int g = 0; g <= kGroups; ++g) {
        const Row& row = rows[g];
        std::printf("  %-9s %9lld %8lld %8lld %16lld %5lld\n", g == kGroups ? "all" : kGroupNames[g], row.expected,
                    row.sent, row.doubled, row.keptByFault, row.lost);
    }
    std::printf(
        "faults met by sends (the stand-in's record): %lld: 500 %lld, hang %lld (these keep the message"
        " from the service; sends are not repeated), garbage %lld, truncated %lld, large %lld, closed %lld,"
        " delay %lld\n",
        faultsOnSends, onSends[sim::Fault::Status500], onSends[sim::Fault::Hang], onSends[sim::Fault::Garbage],
        onSends[sim::Fault::Truncated], onSends[sim::Fault::Large], onSends[sim::Fault::Close],
        onSends[sim::Fault::Delay]);
    std::printf(
        "sends answering no event: %lld; refused by the stand-in: %lld; kept by a fault but sent again: %lld;"
        " faults that kept a message answering no event: %lld\n",
        m_tally.unmatchedSends, m_tally.refused, all.sentDespiteFault, m_tally.unmatchedKept);
    std::printf("dead session shown %lld times, recovery %lld times, for %lld outages\n", screen.dead.load(),
                screen.back.load(), m_outages);
    std::printf("resident memory: 10%% %.1f MB, 50%% %.1f MB, 100%% %.1f MB; growth after warm-up %+.0f KB\n",
                rss10, rss50, rss100, (rss100 - rss10) * 1024.0);
    std::printf("heap in use:     10%% %.1f MB, 50%% %.1f MB, 100%% %.1f MB; growth after warm-up %+.0f KB\n",
                heap10, heap50, heap100, (heap100 - heap10) * 1024.0);
    rusage used{};
    getrusage(RUSAGE_SELF, &used);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::printf(
        "CPU of the whole run: %.1f s user, %.1f s system; most in one second: %.0f%% of one core (this process:"
        " the robot and the stand-in serving it; the plugin helper is a process of its own and not counted)\n",
        seconds(used.ru_utime), seconds(used.ru_stime), busiest.load());
    // Every reply is delivered once, or is missing because a recorded fault kept it from the
    // service; nothing else is sent.
    const bool passed = all.doubled == 0 && all.lost == 0 && m_tally.unmatchedSends == 0 && m_tally.refused == 0;
    std::printf("verdict: %s\n",
                passed ? "every reply delivered once or kept back by a recorded fault"
                       : "FAILED: replies doubled, lost without a recorded fault, refused or answering no event");
    std::fflush(stdout);

    app->Close();
    app.reset();
    m_server.Stop();
    fs::remove_all(folder);
    return passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    bool accelerated = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) events = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--check") == 0) continue;
        else if (std::strcmp(argv[i], "--accelerated") == 0) accelerated = true;
        else {
            std::fprintf(stderr, "usage: soak_robot [--events N] [--accelerated]\n");
            return 2;
        }
    }
    // The plugin helper is built beside the terminal robot, not beside this program.
    setenv("LANXI_PLUGIN_HOST", LANXI_PLUGIN_HOST_PROGRAM, 0);
    return Soak(std::max<std::size_t>(events, 8), accelerated).Run();
}

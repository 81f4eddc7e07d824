// The whole robot against the stand-in for a long run: events of every kind (friend, group and
// temporary-chat messages, shakes, status changes, member notices) while the stand-in injects
// every fault it has (garbage, truncation, very large answers, resets, 500s, delays, hangs, the
// service away and back). Prints what was handled and sent, what was lost or doubled, resident
// memory at 10 %, 50 % and 100 % of the run, and the most CPU any one second took.
//
//   soak_robot [--events N] [--check]
//
// Every message carries an id that the echo plugin sends back, so each reply is matched to its
// message. This file is compiled as UTF-8 (the stand-in's texts); the robot's files are
// converted to GBK where they are written.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "app/robot_app.h"
#include "foundation/null_screen.h"
#include "platform/credential_store.h"
#include "foundation/text.h"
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

struct Tally {
    std::vector<unsigned char> replies;  // per id: replies seen (saturating)
    long long shakeReplies = 0, noticeReplies = 0, otherSends = 0, refused = 0;
};

class Soak {
public:
    explicit Soak(std::size_t events) : m_events(events) { m_tally.replies.assign(events, 0); }

    int Run(bool check);

private:
    sim::Event EventFor(std::size_t id);
    bool Expects(std::size_t id) const { return kMix[id % 8] == Kind::Friend || kMix[id % 8] == Kind::Group ||
                                                kMix[id % 8] == Kind::Temp; }
    void TakeSends();
    void Settle(std::size_t upTo);
    void TrafficFault(std::size_t batch);
    void BoundaryFault(std::size_t boundary, int port);

    std::size_t m_events;
    sim::Server m_server;
    Tally m_tally;
    long long m_expectedShakes = 0, m_expectedNotices = 0, m_memberLeft = 0;
    long long m_droppingFaults = 0;  // send requests set to meet a 500 or a hang
    long long m_faults = 0, m_outages = 0;
    Clock::time_point m_lastSend = Clock::now();
};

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
    case Kind::Shake:
        event.kind = sim::Event::Shake;
        event.uin = defaults::kFriendUin;
        ++m_expectedShakes;
        break;
    case Kind::Status:
        event.kind = sim::Event::Raw;
        event.text = std::string(R"({"poll_type":"buddies_status_change","value":{"uin":)") + defaults::kFriendUin +
                     (id % 16 < 8 ? R"(,"status":"online","client_type":21}})" : R"(,"status":"away","client_type":1}})");
        break;
    case Kind::Notice:
        // The member leaves and comes back, turn about.
        event.kind = (m_memberLeft++ % 2 == 0) ? sim::Event::MemberLeft : sim::Event::MemberJoined;
        event.gid = defaults::kGroupGid;
        event.uin = defaults::kMemberUin;
        ++m_expectedNotices;
        break;
    }
    return event;
}

void Soak::TakeSends() {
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
        long long id = IdOf(sent.text);
        if (id >= 0 && static_cast<std::size_t>(id) < m_events) {
            unsigned char& seen = m_tally.replies[static_cast<std::size_t>(id)];
            if (seen < 255) ++seen;
        } else if (sent.text == kShakeReply) {
            ++m_tally.shakeReplies;
        } else if (sent.endpoint == "send_qun_msg2") {
            ++m_tally.noticeReplies;
        } else {
            ++m_tally.otherSends;
        }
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
    for (;;) {
        TakeSends();
        bool drained = m_server.PendingEvents(defaults::kAccount) == 0;
        if (!drained) lastWaiting = Clock::now();
        const auto quietSince = std::max(m_lastSend, lastWaiting);
        bool complete = drained;
        for (std::size_t id = upTo > 2000 ? upTo - 2000 : 0; complete && id < upTo; ++id)
            complete = !Expects(id) || m_tally.replies[id] > 0;
        // Quiet and complete: the stand-in's request records (kept for tests) are let go too,
        // so that its memory does not hide the robot's.
        if (drained && complete && Clock::now() - quietSince > std::chrono::milliseconds(150)) {
            TakeSends();
            m_server.ClearRecords();
            return;
        }
        // Replies that went into a 500 or a hang never come; a busy machine may be slow.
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
    if (fault.kind == sim::Fault::Status500 || fault.kind == sim::Fault::Hang) m_droppingFaults += fault.count;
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
    // The robot spaces its polls out while they come back empty: wait until they met the
    // fault, then until the last one is answered (a poll is held 100 ms).
    while (m_server.HasFault(poll)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (fault.kind == sim::Fault::Hang) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        m_server.ClearFault(poll);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

int Soak::Run(bool check) {
    m_server.SetPollHold(100);
    const int port = m_server.Start();
    if (port == 0) return 1;
    fs::path folder = MakeFolder();

    CountingScreen screen;
    SystemConfig config = DefaultSystemConfig();
    config.endpoints = EndpointsAt(m_server.Address());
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
    StartUpView view;
    app->StartUp(view);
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

    const std::size_t batch = std::max<std::size_t>(100, m_events / 500);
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
        if (batches % 5 == 0) BoundaryFault(batches / 5 - 1, port);
        if (!rss10 && next * 10 >= m_events) rss10 = ResidentMb(), heap10 = HeapInUseMb();
        if (!rss50 && next * 2 >= m_events) rss50 = ResidentMb(), heap50 = HeapInUseMb();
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

    long long expected = 0, sent = 0, lost = 0, doubled = 0;
    for (std::size_t id = 0; id < m_events; ++id) {
        if (!Expects(id)) continue;
        ++expected;
        sent += m_tally.replies[id];
        if (m_tally.replies[id] == 0) {
            ++lost;
            if (std::getenv("SOAK_DEBUG")) std::fprintf(stderr, "lost %zu kind %d batch %zu\n", id, (int)kMix[id % 8], id / batch);
        }
        if (m_tally.replies[id] > 1) ++doubled;
    }
    const long long shakesLost = std::max(0LL, m_expectedShakes - m_tally.shakeReplies);
    const long long noticesLost = std::max(0LL, m_expectedNotices - m_tally.noticeReplies);
    const long long extraSends = std::max(0LL, m_tally.shakeReplies - m_expectedShakes) +
                                 std::max(0LL, m_tally.noticeReplies - m_expectedNotices) + m_tally.otherSends;
    const long long allLost = lost + shakesLost + noticesLost;
    const long long deliverableLost = std::max(0LL, allLost - m_droppingFaults);

    std::printf("soak: %zu events (friend, group, temporary chat, shake, status change, member notice),\n"
                "      %lld faults injected, the service away and back %lld times, %.0f s\n",
                m_events, m_faults, m_outages, elapsed);
    std::printf("events handled: %zu taken by polls, %lld inbox rows\n",
                m_events - m_server.PendingEvents(defaults::kAccount), screen.rows.load());
    std::printf("replies expected: %lld (messages %lld, shakes %lld, notices %lld)\n",
                expected + m_expectedShakes + m_expectedNotices, expected, m_expectedShakes, m_expectedNotices);
    std::printf("replies sent:     %lld (messages %lld, shakes %lld, notices %lld), refused %lld, other %lld\n",
                sent + m_tally.shakeReplies + m_tally.noticeReplies, sent, m_tally.shakeReplies,
                m_tally.noticeReplies, m_tally.refused, m_tally.otherSends);
    std::printf("lost: %lld, of which %lld at most went into 500s and hangs set for sends (never repeated);"
                " lost deliverable: %lld\n", allLost, std::min(allLost, m_droppingFaults), deliverableLost);
    std::printf("doubled: %lld (messages %lld, shakes and notices over their count %lld)\n",
                doubled + extraSends, doubled, extraSends);
    std::printf("dead session shown %lld times, recovery %lld times, for %lld outages\n", screen.dead.load(),
                screen.back.load(), m_outages);
    std::printf("resident memory: 10%% %.1f MB, 50%% %.1f MB, 100%% %.1f MB; growth after warm-up %+.0f KB\n",
                rss10, rss50, rss100, (rss100 - rss10) * 1024.0);
    std::printf("heap in use:     10%% %.1f MB, 50%% %.1f MB, 100%% %.1f MB; growth after warm-up %+.0f KB\n",
                heap10, heap50, heap100, (heap100 - heap10) * 1024.0);
    std::printf("most CPU in one second: %.0f%% of one core (robot and stand-in; plugins run apart)\n",
                busiest.load());
    std::fflush(stdout);

    app->Close();
    app.reset();
    m_server.Stop();
    fs::remove_all(folder);
    if (check && (deliverableLost > 0 || doubled + extraSends > 0)) return 1;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t events = 1000000;
    bool check = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--events") == 0 && i + 1 < argc) events = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--check") == 0) check = true;
        else {
            std::fprintf(stderr, "usage: soak_robot [--events N] [--check]\n");
            return 2;
        }
    }
    // The plugin helper is built beside the terminal robot, not beside this program.
    setenv("LANXI_PLUGIN_HOST", LANXI_PLUGIN_HOST_PROGRAM, 0);
    return Soak(std::max<std::size_t>(events, 8)).Run(check);
}

// Friend messages per second through the whole path (poll, route with its account lookup,
// queue, the five send workers) against the stand-in, next to the bare HTTP requests the
// protocol needs for the same messages (the polls, one lookup and one send each) made one
// after another with Exchange in the same run. Prints both rates and their ratio.

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "channel/poll_loop.h"
#include "channel/router.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "login/web_login.h"
#include "outgoing/workers.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using namespace lanxi;
namespace defaults = sim::defaults;

constexpr int kMessages = 300;

class NullScreen : public Screen {
public:
    void ShowMessage(const std::string&, const std::string&) override {}
    bool AskOkCancel(const std::string&, const std::string&) override { return false; }
    void Busy() override {}
    void Idle() override {}
    std::optional<std::string> AskCaptcha(const std::string&) override { return std::nullopt; }
    void AddInboxRow(const std::string&, const std::string&, const std::string&) override {}
    bool InboxVisible() override { return false; }
    void SetBoxCaption(const std::string&) override {}
    void SetListCell(ContactList, int, int, const std::string&) override {}
    void ShowStatus(Status) override {}
};

// Answers every friend message, as the built-in commands do.
class Answering : public MessageHandlers {
public:
    explicit Answering(OutgoingQueue& queue) : m_queue(queue) {}
    void OnFriendMessage(const std::string&, const std::string& fromUin, const std::string&) override {
        m_queue.Enqueue(JobKind::FriendText, fromUin, "收到");
    }
    void OnGroupMessage(const std::string&, const std::string&, const std::string&, const std::string&,
                        const std::string&) override {}
    void OnTempMessage(const std::string&, const std::string&, const std::string&, const std::string&) override {}
    void HandleGroupNotice(const std::string&) override {}

private:
    OutgoingQueue& m_queue;
};

struct Rig {
    sim::Server server;
    Endpoints hosts;
    WebSession session;
    NullScreen screen;

    Rig() {
        server.SetPollHold(200);
        if (server.Start() == 0) throw std::runtime_error("stand-in");
        hosts = EndpointsAt(server.Address());
        LoginContext context{session, hosts, screen};
        if (SignIn(context, defaults::kAccount, defaults::kPassword, Status::Online) != LoginOutcome::SignedIn)
            throw std::runtime_error("sign-in");
    }
    void Inject() {
        for (int i = 0; i < kMessages; ++i) {
            sim::Event event;
            event.kind = sim::Event::FriendMessage;
            event.uin = i % 2 ? defaults::kOwnerUin : defaults::kFriendUin;
            event.content = {sim::TextPiece("GB " + std::to_string(i))};
            server.Inject(defaults::kAccount, event);
        }
    }
};

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double Pipeline(Rig& rig) {
    rig.server.ClearRecords();
    NewMessageCount count;
    SettingsHolder settings;
    OutgoingQueue queue;
    Answering handlers(queue);
    PictureList pictures;
    MessageSender sender(rig.session, rig.hosts, settings, pictures);
    JobPerformer performer(settings, sender, {});
    SendWorkers workers(queue, [&](const OutgoingJob& job) { performer.Perform(job); });
    EventRouter router(rig.session, rig.hosts, rig.screen, count, settings, queue, handlers);
    std::atomic<bool> closing{false};
    PollLoop loop(rig.session, rig.hosts, rig.screen,
                  [&](const std::string& element, EventKind kind) { router.RouteEvent(element, kind); }, closing);
    workers.Start(5, 0);
    rig.Inject();
    auto start = std::chrono::steady_clock::now();
    loop.Start();
    while (rig.server.Sends().size() < static_cast<std::size_t>(kMessages)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (Seconds(start) > 120) return 0;
    }
    double seconds = Seconds(start);
    loop.Stop();
    workers.Stop();
    return kMessages / seconds;
}

// The same messages fetched, looked up and answered with bare exchanges, one after another.
double Bare(Rig& rig) {
    rig.server.ClearRecords();
    rig.Inject();
    SessionTexts texts = rig.session.Copy();
    auto start = std::chrono::steady_clock::now();
    std::vector<std::string> uins;
    while (uins.size() < static_cast<std::size_t>(kMessages)) {
        HttpExchange poll;
        poll.Url = Endpoints::Base(rig.hosts.Channel) + "/channel/poll2?key=0&clientid=" + texts.ClientId +
                   "&psessionid=" + texts.Psessionid + "&t=1";
        std::string answer = Exchange(poll);
        for (std::size_t at = 0; (at = answer.find("\"from_uin\":", at)) != std::string::npos;) {
            at += 11;
            uins.push_back(answer.substr(at, answer.find(',', at) - at));
        }
        if (Seconds(start) > 120) return 0;
    }
    int id = 50000000;
    for (const std::string& uin : uins) {
        HttpExchange lookup;
        lookup.Url = Endpoints::Base(rig.hosts.Contact) + "/api/get_friend_uin2?tuin=" + uin +
                     "&verifysession=&type=1&code=&vfwebqq=" + texts.Vfwebqq + "&t=1";
        Exchange(lookup);
        HttpExchange send;
        send.Url = Endpoints::Base(rig.hosts.Channel) + "/channel/send_buddy_msg2";
        send.Method = "POST";
        send.Body = "r=%7B%22to%22%3A" + uin + "%2C%22face%22%3A561%2C%22content%22%3A%22%5B%5C%22ok%5C%22%2C%5B%5C%22"
                    "font%5C%22%2C%7B%5C%22name%5C%22%3A%5C%22x%5C%22%2C%5C%22size%5C%22%3A%5C%2210%5C%22%2C%5C%22"
                    "style%5C%22%3A%5B0%2C0%2C0%5D%2C%5C%22color%5C%22%3A%5C%22000000%5C%22%7D%5D%5D%22%2C%22msg_id"
                    "%22%3A" + std::to_string(++id) + "%2C%22clientid%22%3A%22" + texts.ClientId +
                    "%22%2C%22psessionid%22%3A%22" + texts.Psessionid + "%22%7D&clientid=" + texts.ClientId +
                    "&psessionid=" + texts.Psessionid;
        Exchange(send);
    }
    return kMessages / Seconds(start);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    Rig rig;
    std::vector<double> pipeline, bare;
    for (int round = 0; round < 5; ++round) {
        pipeline.push_back(Pipeline(rig));
        bare.push_back(Bare(rig));
        std::printf("round %d: pipeline %.0f msg/s, bare requests %.0f msg/s\n", round + 1, pipeline.back(),
                    bare.back());
    }
    double p = Median(pipeline), b = Median(bare);
    std::printf("friend messages per second (medians of 5, %d messages each): poll-route-queue-send %.0f, "
                "bare HTTP requests %.0f, ratio %.2f\n",
                kMessages, p, b, b > 0 ? p / b : 0.0);
    return 0;
}

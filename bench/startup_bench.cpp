// How long the robot takes from sign-in to its first poll and to "started" against the
// stand-in with a large contact list (1,000 friends, 200 groups), and how long until the
// five send workers have filled in every row's account number. The baseline, measured in
// the same round after the robot has logged out: plain libcurl signing in by itself and then
// making the robot's other requests with its own session, one after another on one
// kept-alive connection, every answer checked. A refused request fails the run, and so does a
// median ratio of sign-in to first poll above the goal (2 x the plain client); the requests
// before the first poll are printed with both clients' times side by side.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <stdlib.h>

#include "app/robot_app.h"
#include "foundation/null_screen.h"
#include "login/remembered_account.h"
#include "platform/credential_store.h"
#include "sim/defaults.h"
#include "sim/server.h"
#include "sim/util.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace defaults = lanxi::sim::defaults;

class CountingScreen : public lanxi::NullScreen {
public:
    void SetListCell(lanxi::ContactList, int, int column, const std::string& text) override {
        if (column == 1 && !text.empty()) ++filledNumbers;
    }
    std::atomic<int> filledNumbers{0};
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::size_t Keep(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Replayed {
    std::string method, target, body;
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty()) return;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// The value of `name` in a query ("name=value&..."), replaced by `value`.
void SetParameter(std::string& target, const std::string& name, const std::string& value) {
    std::size_t at = target.find("&" + name + "=");
    if (at == std::string::npos) at = target.find("?" + name + "=");
    if (at == std::string::npos) return;
    at += name.size() + 2;
    target.replace(at, std::min(target.find('&', at), target.size()) - at, value);
}

// The text after `key` up to the next `end`, "" when `key` is missing.
std::string After(const std::string& text, const std::string& key, char end) {
    std::size_t at = text.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    std::size_t stop = text.find(end, at);
    return stop == std::string::npos ? "" : text.substr(at, stop - at);
}

// Whether the service accepted a request: each kind of answer says so its own way.
bool Accepted(const std::string& target, long status, const std::string& body) {
    if (status != 200) return false;
    if (target.rfind("/check?", 0) == 0) return body.rfind("ptui_checkVC('0','", 0) == 0;
    if (target.rfind("/login?", 0) == 0) return body.rfind("ptuiCB('0',", 0) == 0;
    if (body.rfind("var custom_face_list=", 0) == 0) return body.find("{ret:0,") != std::string::npos;
    if (body.rfind("{", 0) == 0) return body.find("\"retcode\":0") != std::string::npos;
    return !body.empty();  // a picture
}

// The session a sign-in hands out, as the robot's requests carried it.
struct Tokens {
    std::string ptwebqq, vfwebqq, psessionid;
};

// A sign-in of its own and then the robot's other requests (its polls left out: they wait,
// they do not work), one after another on one kept-alive handle with libcurl's cookie
// engine: the check, the login with the digest of the code the check handed out (the
// stand-in's own digest code), the channel login with the new ptwebqq, then the rest with the
// new session in place of the robot's. Every answer is checked. Gives the time from the start
// after each request; empty when one was refused.
std::vector<double> Replay(const std::string& base, const std::vector<Replayed>& requests, const Tokens& robot) {
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
    Tokens fresh;
    bool ok = true;
    std::vector<double> after;
    auto start = Clock::now();
    for (const Replayed& r : requests) {
        std::string target = r.target, body = r.body;
        if (target.rfind("/login?", 0) == 0) {
            std::string code = After(answer, "ptui_checkVC('0','", '\'');
            SetParameter(target, "verifycode", code);
            SetParameter(target, "p", lanxi::sim::PasswordDigest(defaults::kAccount, defaults::kPassword, code));
        } else if (target.rfind("/check?", 0) != 0) {
            // The psessionid first: it ends with the vfwebqq.
            const std::pair<const std::string&, const std::string&> swaps[] = {
                {robot.psessionid, fresh.psessionid}, {robot.vfwebqq, fresh.vfwebqq}, {robot.ptwebqq, fresh.ptwebqq}};
            for (const auto& [old, now] : swaps) {
                ReplaceAll(target, old, now);
                ReplaceAll(body, old, now);
            }
        }
        std::string url = base + target;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (r.method == "POST") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        answer.clear();
        long status = 0;
        ok = curl_easy_perform(curl) == CURLE_OK &&
             curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && Accepted(target, status, answer);
        if (!ok) {
            std::fprintf(stderr, "plain sign-in: %s %s refused (HTTP %ld): %.200s\n", r.method.c_str(),
                         target.substr(0, target.find('?')).c_str(), status, answer.c_str());
            break;
        }
        if (target.rfind("/login?", 0) == 0) {
            curl_slist* cookies = nullptr;
            curl_easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies);
            for (curl_slist* c = cookies; c; c = c->next) {
                std::string line = c->data;  // Netscape format: the name and the value are the last two fields
                std::size_t valueAt = line.rfind('\t');
                std::size_t nameAt = line.rfind('\t', valueAt - 1);
                if (line.compare(nameAt + 1, valueAt - nameAt - 1, "ptwebqq") == 0)
                    fresh.ptwebqq = line.substr(valueAt + 1);
            }
            curl_slist_free_all(cookies);
        } else if (target.rfind("/channel/login2", 0) == 0) {
            fresh.vfwebqq = After(answer, "\"vfwebqq\":\"", '"');
            fresh.psessionid = After(answer, "\"psessionid\":\"", '"');
        }
        after.push_back(Seconds(Clock::now() - start));
    }
    curl_easy_cleanup(curl);
    if (!ok) after.clear();
    return after;
}

constexpr double kGoalToPollRatio = 2.0;

struct Figures {
    double signIn = 0, startUp = 0, fills = 0, toPoll = 0;  // the robot's, in seconds
    double plainStartUp = 0, plainFills = 0, plainToPoll = 0;
    std::size_t startUpRequests = 0, fillRequests = 0, beforePoll = 0;
    int filled = 0;
    // One line per request before the first poll: its path, when the robot's reached the
    // stand-in and when the plain client started its own, in ms from each one's start.
    std::string steps;
};

// One sign-in and start-up of a fresh robot in a fresh working folder; false if it failed.
bool Round(lanxi::sim::Server& server, int rows, bool returning, Figures& f) {
    server.ClearRecords();
    std::string folder = (std::filesystem::temp_directory_path() / "lanxi-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return false;
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/plugin");
    // A returning user's folder remembers the account already; a first sign-in writes it.
    if (returning) lanxi::WriteRememberedAccount(lanxi::RememberedAccountFile(folder + "/"), defaults::kAccount);

    CountingScreen screen;
    lanxi::SystemConfig config = lanxi::DefaultSystemConfig();
    config.Endpoints = lanxi::EndpointsAt(server.Address());
    lanxi::PlatformServices platform = lanxi::LinuxPlatform();
    platform.Credentials = std::make_unique<lanxi::NoCredentialStore>();  // nothing reaches the desktop's keyring
    auto app = std::make_unique<lanxi::RobotApp>(screen, platform, config, folder + "/");

    auto t0 = Clock::now();
    if (app->SignIn(defaults::kAccount, defaults::kPassword, lanxi::PasswordSource::Typed, lanxi::Status::Online) !=
        lanxi::RobotApp::SignInResult::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return false;
    }
    auto t1 = Clock::now();
    std::size_t requestsBefore = server.Requests().size();
    app->StartUp();
    auto t2 = Clock::now();
    f.startUpRequests = server.Requests().size() - requestsBefore;
    while (screen.filledNumbers.load() < rows && Clock::now() - t2 < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t3 = Clock::now();
    f.fillRequests = server.Requests().size() - requestsBefore - f.startUpRequests;
    f.filled = screen.filledNumbers.load();
    if (f.filled < rows) {
        std::fprintf(stderr, "%d of %d rows got their account number\n", f.filled, rows);
        return false;
    }
    // The stand-in notes when each request arrived: the first poll's moment is read there.
    // The replay's marks: after the sign-in, before the first poll, after the start-up.
    std::vector<Replayed> replayed;
    std::size_t signedIn = 0, startedUp = 0;
    bool polled = false;
    Clock::time_point firstPoll{};
    std::vector<double> robotSent;  // per request before the first poll
    const std::vector<lanxi::sim::RequestRecord> records = server.Requests();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        if (i == requestsBefore) signedIn = replayed.size();
        if (i == requestsBefore + f.startUpRequests) startedUp = replayed.size();
        if (r.target.rfind("/channel/poll2", 0) == 0) {
            if (!polled) f.beforePoll = replayed.size();
            if (!polled) firstPoll = r.arrived;
            polled = true;
            continue;
        }
        replayed.push_back({r.method, r.target, r.body});
        if (!polled) robotSent.push_back(Seconds(r.arrived - t0));
    }
    if (records.size() == requestsBefore + f.startUpRequests) startedUp = replayed.size();
    f.signIn = Seconds(t1 - t0);
    f.startUp = Seconds(t2 - t1);
    f.fills = Seconds(t3 - t2);
    lanxi::sim::SessionInfo session = server.Session(defaults::kAccount);
    Tokens robot{session.ptwebqq, session.vfwebqq, session.psessionid};
    // The robot logs out first: the plain client signs in afresh and nothing it does can
    // lean on the robot's session.
    app->Close();
    app.reset();
    std::filesystem::remove_all(folder);
    if (!polled) {
        std::fprintf(stderr, "the robot never polled\n");
        return false;
    }
    if (server.Session(defaults::kAccount).active) {
        std::fprintf(stderr, "the robot's session is still open after its logout\n");
        return false;
    }
    std::vector<double> after = Replay("http://" + server.Address(), replayed, robot);
    if (after.empty() || signedIn == 0 || f.beforePoll == 0) return false;
    auto at = [&](std::size_t count) { return count == 0 ? 0.0 : after[count - 1]; };
    f.plainToPoll = at(f.beforePoll);
    f.plainStartUp = at(startedUp) - at(signedIn);
    f.plainFills = at(replayed.size()) - at(startedUp);
    f.toPoll = Seconds(firstPoll - t0);
    for (std::size_t i = 0; i < f.beforePoll && i < robotSent.size(); ++i) {
        std::string path = replayed[i].target.substr(0, replayed[i].target.find('?'));
        char line[256];
        std::snprintf(line, sizeof line, "%-40.40s %9.2f %9.2f\n", path.c_str(), robotSent[i] * 1000, at(i) * 1000);
        f.steps += line;
    }
    char line[256];
    std::snprintf(line, sizeof line, "%-40s %9.2f %9.2f\n", "(the first poll)", f.toPoll * 1000, f.plainToPoll * 1000);
    f.steps += line;
    return true;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One round in this process: a fresh stand-in, sign-in and start-up; prints its figures as
// one line for the parent.
int OneRound(bool returning) {
    const int kFriends = 1000, kGroups = 200;
    lanxi::sim::Seed seed = lanxi::sim::DefaultSeed();
    int rows = 0;  // every friend and group row, the seed's own included
    for (lanxi::sim::AccountInfo& account : seed.accounts) {
        if (account.account != defaults::kAccount) continue;
        for (int i = 0; i < kFriends; ++i)
            account.friends.push_back({std::to_string(800000000 + i), std::to_string(500000 + i), "friend" + std::to_string(i)});
        for (int i = 0; i < kGroups; ++i)
            account.groups.push_back({std::to_string(900000000 + i), std::to_string(700000000 + i),
                                      std::to_string(600000 + i), "group" + std::to_string(i), {}});
        rows = static_cast<int>(account.friends.size() + account.groups.size());
    }
    lanxi::sim::Server server(seed);
    server.SetPollHold(1000);
    if (server.Start() == 0) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    Figures f;
    if (!Round(server, rows, returning, f)) return 1;
    std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.6f %zu %zu %zu %d\n", f.signIn, f.startUp, f.fills, f.toPoll,
                f.plainStartUp, f.plainFills, f.plainToPoll, f.startUpRequests, f.fillRequests, f.beforePoll, f.filled);
    std::fputs(f.steps.c_str(), stdout);
    return 0;
}


// Each round runs in a process of its own, so that every sign-in starts as cold as a real
// robot's first one (no connection or library state left by an earlier round).
// `rounds` rounds, each in a child process; false if one failed.
bool RunRounds(const char* self, int rounds, bool returning, std::vector<Figures>& all) {
    for (int round = 0; round < rounds; ++round) {
        std::string command = std::string("'") + self + "' --round" + (returning ? " returning" : "");
        FILE* child = popen(command.c_str(), "r");
        Figures f;
        int read = child ? std::fscanf(child, "%lf %lf %lf %lf %lf %lf %lf %zu %zu %zu %d", &f.signIn, &f.startUp,
                                       &f.fills, &f.toPoll, &f.plainStartUp, &f.plainFills, &f.plainToPoll,
                                       &f.startUpRequests, &f.fillRequests, &f.beforePoll, &f.filled)
                         : 0;
        char line[512];
        while (child && read == 11 && std::fgets(line, sizeof line, child))
            if (line[0] != '\n') f.steps += line;  // the end of the figures' line comes first
        if (!child || pclose(child) != 0 || read != 11) {
            std::fprintf(stderr, "round %d failed\n", round + 1);
            return false;
        }
        all.push_back(f);
        std::printf(
            "%s, round %d: sign-in to first poll %.3f s, plain libcurl signing in and making the same %zu requests %.3f s, "
            "ratio %.2f\n",
            returning ? "returning user" : "first sign-in", round + 1, f.toPoll, f.beforePoll, f.plainToPoll,
            f.toPoll / f.plainToPoll);
    }
    return true;
}

double MedianOf(const std::vector<Figures>& all, double (*figure)(const Figures&)) {
    std::vector<double> values;
    for (const Figures& f : all) values.push_back(figure(f));
    return Median(values);
}

}  // namespace

// Each round runs in a process of its own, so that every sign-in starts as cold as a real
// robot's first one (no connection or library state left by an earlier round).
int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--round") return OneRound(argc > 2 && std::string(argv[2]) == "returning");
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    std::vector<Figures> first, returning;
    if (!RunRounds(argv[0], rounds, false, first) || !RunRounds(argv[0], rounds, true, returning)) return 1;
    const Figures& last = first.back();
    std::printf("contacts: 1000 friends, 200 groups; medians of %d rounds, each in a fresh process\n", rounds);
    std::printf("sign-in (check, login, channel login):       %8.3f s\n",
                MedianOf(first, [](const Figures& f) { return f.signIn; }));
    std::printf(
        "start-up sequence (%zu requests, and the 4 pauses of 50 ms between worker starts): %8.3f s   "
        "the same requests by plain libcurl, one after another: %.3f s   ratio %.2f\n",
        last.startUpRequests, MedianOf(first, [](const Figures& f) { return f.startUp; }),
        MedianOf(first, [](const Figures& f) { return f.plainStartUp; }),
        MedianOf(first, [](const Figures& f) { return f.startUp / f.plainStartUp; }));
    if (last.fillRequests == 0)
        std::printf("row numbers filled by 5 workers (%d cells, no request: the lists carried them): %8.3f s\n",
                    last.filled, MedianOf(first, [](const Figures& f) { return f.fills; }));
    else
        std::printf("row numbers filled by 5 workers (%d cells, %zu requests): %8.3f s   plain sequential: %.3f s\n",
                    last.filled, last.fillRequests, MedianOf(first, [](const Figures& f) { return f.fills; }),
                    MedianOf(first, [](const Figures& f) { return f.plainFills; }));
    for (const auto* run : {&first, &returning})
        std::printf(
            "sign-in to first poll, %s: %.3f s   plain libcurl, its own sign-in and the same requests: %.3f s   ratio %.2f\n",
            run == &first ? "first sign-in (the account file written and flushed)"
                          : "returning user (the account already remembered)",
            MedianOf(*run, [](const Figures& f) { return f.toPoll; }),
            MedianOf(*run, [](const Figures& f) { return f.plainToPoll; }),
            MedianOf(*run, [](const Figures& f) { return f.toPoll / f.plainToPoll; }));
    // The round of the median ratio, request by request.
    int status = 0;
    for (const auto* run : {&first, &returning}) {
        std::vector<const Figures*> sorted;
        for (const Figures& f : *run) sorted.push_back(&f);
        std::sort(sorted.begin(), sorted.end(), [](const Figures* a, const Figures* b) {
            return a->toPoll / a->plainToPoll < b->toPoll / b->plainToPoll;
        });
        const Figures& middle = *sorted[sorted.size() / 2];
        const char* kind = run == &first ? "first sign-in" : "returning user";
        std::printf("\n%s, the round of the median ratio, request by request (ms from each one's start):\n", kind);
        std::printf("%-40s %9s %9s\n", "request", "robot", "libcurl");
        std::fputs(middle.steps.c_str(), stdout);
        double ratio = MedianOf(*run, [](const Figures& f) { return f.toPoll / f.plainToPoll; });
        if (ratio > kGoalToPollRatio) {
            std::printf("FAIL: %s: sign-in to first poll %.2f x plain libcurl, goal %.1f x\n", kind, ratio,
                        kGoalToPollRatio);
            status = 1;
        }
    }
    if (status == 0) std::printf("ok: sign-in to first poll within %.1f x plain libcurl\n", kGoalToPollRatio);
    return status;
}

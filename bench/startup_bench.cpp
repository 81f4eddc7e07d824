// How long the robot takes from sign-in to "started" against the stand-in with a large
// contact list (1,000 friends, 200 groups), and how long until the five send workers have
// filled in every row's account number. The baseline, measured in the same run, is the
// same number of plain libcurl requests to the same server, one after another.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <stdlib.h>

#include "app/robot_app.h"
#include "platform/credential_store.h"
#include "sim/defaults.h"
#include "sim/server.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace defaults = lanxi::sim::defaults;

class CountingScreen : public lanxi::Screen {
public:
    void ShowMessage(const std::string&, const std::string&) override {}
    bool AskOkCancel(const std::string&, const std::string&) override { return false; }
    void Busy() override {}
    void Idle() override {}
    std::optional<std::string> AskCaptcha(const std::string&) override { return std::nullopt; }
    void AddInboxRow(const std::string&, const std::string&, const std::string&) override {}
    bool InboxVisible() override { return false; }
    void SetBoxCaption(const std::string&) override {}
    void SetListCell(lanxi::ContactList, int, int column, const std::string& text) override {
        if (column == 1 && !text.empty()) ++filledNumbers;
    }
    void ShowStatus(lanxi::Status) override {}
    std::atomic<int> filledNumbers{0};
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// `count` sequential GETs on one reused connection, as the plain floor.
double PlainRequests(const std::string& url, std::size_t count) {
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i) curl_easy_perform(curl);
    auto took = Clock::now() - start;
    curl_easy_cleanup(curl);
    return Seconds(took);
}

}  // namespace

int main() {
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

    std::string folder = (std::filesystem::temp_directory_path() / "lanxi-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) return 1;
    std::filesystem::create_directories(folder + "/config");
    std::filesystem::create_directories(folder + "/plugin");

    CountingScreen screen;
    lanxi::SystemConfig config = lanxi::DefaultSystemConfig();
    config.endpoints = lanxi::EndpointsAt(server.Address());
    lanxi::PlatformServices platform = lanxi::LinuxPlatform();
    platform.Credentials = std::make_unique<lanxi::NoCredentialStore>();  // nothing reaches the desktop's keyring
    auto app = std::make_unique<lanxi::RobotApp>(screen, platform, config, folder + "/");
    lanxi::StartUpView view;

    auto t0 = Clock::now();
    if (app->SignIn(defaults::kAccount, defaults::kPassword, lanxi::PasswordSource::Typed, lanxi::Status::Online) != lanxi::RobotApp::SignInResult::SignedIn) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    auto t1 = Clock::now();
    std::size_t requestsBefore = server.Requests().size();
    app->StartUp(view);
    auto t2 = Clock::now();
    std::size_t startUpRequests = server.Requests().size() - requestsBefore;
    while (screen.filledNumbers.load() < rows && Clock::now() - t2 < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto t3 = Clock::now();
    std::size_t fillRequests = server.Requests().size() - requestsBefore - startUpRequests;

    double plainStartUp = PlainRequests("http://" + server.Address() + "/_sim/ping", startUpRequests);
    double plainFills = PlainRequests("http://" + server.Address() + "/_sim/ping", fillRequests);

    std::printf("contacts: %d friends, %d groups\n", kFriends, kGroups);
    std::printf("sign-in (check, login, channel login):       %8.3f s\n", Seconds(t1 - t0));
    std::printf("start-up sequence (%zu requests):            %8.3f s   plain libcurl, same count: %.3f s   ratio %.2f\n",
                startUpRequests, Seconds(t2 - t1), plainStartUp, Seconds(t2 - t1) / plainStartUp);
    std::printf("row numbers filled by 5 workers (%d cells, %zu requests): %8.3f s   plain sequential: %.3f s   ratio %.2f\n",
                screen.filledNumbers.load(), fillRequests, Seconds(t3 - t2), plainFills, Seconds(t3 - t2) / plainFills);
    std::printf("sign-in to started: %.3f s; to every number shown: %.3f s\n", Seconds(t2 - t0), Seconds(t3 - t0));
    app.reset();
    std::filesystem::remove_all(folder);
    return 0;
}

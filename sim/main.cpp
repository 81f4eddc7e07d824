// lanxi-sim: the local stand-in of the QQ web service as a program.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "sim/defaults.h"
#include "sim/server.h"

namespace {

// Parses the command-line options and builds the seed from the built-in world or a seed file, then
// applies the overrides. It starts the server and blocks until SIGINT or SIGTERM, then stops it.
// kHelp documents the options, the endpoints, and the seed and control formats, and is printed for
// --help. Option errors exit with status 2, and seed or listen failures exit with 1. The signals
// are blocked before the server starts, so threads created later inherit the mask.
const char* kHelp = R"(lanxi-sim: a local stand-in of the QQ web client's service.

Usage: lanxi-sim [options]

  --port N          listen on 127.0.0.1:N (default 8321; 0 picks a free port)
  --host ADDR       listen on ADDR instead of 127.0.0.1
  --seed FILE       load accounts, friends, groups and pictures from a JSON seed file
  --demo            a friend and a group talk to the signed-in robot on a timer
  --interval MS     time between demo events (default 4000)
  --poll-hold MS    how long /channel/poll2 holds an empty poll (default 30000)
  --captcha         every account asks for a captcha picture
  --quiet           print only the listening line
  --help            this text

It serves every endpoint role on one port: /check, /login, /getimage (sign-in),
/channel/... (session, long poll, sends, signatures, join answers), /api/... (contacts),
/cgi/svr/face/getface (avatars), /air/ (member removal), /cgi-bin/cface_upload and
/cgi-bin/webqq_app/ (custom faces), an update page (any path ending in update.html) and
forum pages (any path with /forum). Point the robot at it with --server 127.0.0.1:PORT.
Request bodies up to 64 MB are taken (GET /_sim/requests keeps 64 KB of each). Join
requests and join notices name the member by uin with an empty number ("t_request_uin":"",
"t_new_member":""), as the service sent them; a client looks the number up with
/api/get_friend_uin2 (type 1).

Built-in world (without --seed):
  robot account 2483577968, password "lanxi-demo", nick 岚汐
  friends 小明 (account 615050000, uin 2741929222), 梧桐 (1154230227, uin 2367836435)
  group 岚汐测试群 (number 164158750, gid 172897926, code 1779519398)
    with the robot, 小明 and 路人甲 (2664046919, uin 2105692212)
  strangers j85379868 (85379868, uin 3043560234), 新人 (346167135, uin 2297680537)

Seed file (JSON, UTF-8; identifiers as numbers or decimal strings):
  {
    "latestVersion": "1.4",          version on the update page
    "pollHoldMs": 30000,
    "joinNoticeNumbers": false,      true: join requests and join notices also carry
                                     the member's number (the service left it "")
    "accounts": [ { "account": 10001, "password": "secret", "uin": 20001,
                    "nick": "...", "signature": "...", "captcha": false,
                    "friends": [ {"uin": 1, "account": 2, "nick": "..."} ],
                    "groups": [ {"gid": 3, "code": 4, "number": 5, "name": "...",
                                 "members": [ {"uin": .., "account": .., "nick": ..} ]} ],
                    "pictures": [ "faces/smile.png" ] } ],   relative to the seed file
    "strangers": [ {"uin": 6, "account": 7, "nick": "..."} ]
  }

Control interface (JSON over HTTP on the same port, under /_sim/; the same operations and
checks as the C++ calls of lanxi::sim::Server: identifiers are decimal, a person's account
number may be left out, and an unknown owner, account or group is refused with 400):
  POST /_sim/reset            body: a seed (empty: the built-in world); clears everything
  POST /_sim/accounts         {"account","password","uin","nick","signature","captcha"}
  POST /_sim/friends          {"owner","uin","account","nick"}
  POST /_sim/groups           {"owner","gid","code","number","name","members":[...]}
                              a gid that exists puts one more account in that group: what
                              one account sends there reaches the others signed in to it
  POST /_sim/members          {"gid","uin","account","nick"}
  POST /_sim/strangers        {"uin","account","nick"}
  POST /_sim/captcha          {"account","on":true|false}
  GET  /_sim/captcha?account= the code on the last captcha picture, and the last verify code
  POST /_sim/login_code       {"account","code":N}  /login answers code N (0: normal again)
  POST /_sim/poll_hold        {"ms":N}
  POST /_sim/version          {"version":"1.5"}
  POST /_sim/join_notice_numbers {"on":true|false}  the member's number in join requests
                              and join notices (default off: "", as the service sent them)
  POST /_sim/events           {"account","kind",...} kinds and their fields:
         message {uin,content}  group_message {gid,uin,content}  sess_message {uin,chatId,content}
         shake_message {uin}  group_web_message {gid,uin,text}  join_request {gid,uin,text}
         member_joined {gid,uin,op:3|2}  member_left {gid,uin}  member_removed {gid,uin,adminUin}
         admin_set {gid,uin}  admin_unset {gid,uin}  kick_message {text}  raw {text: one element}
       content: ["text", {"face":14}, ...]; optional "font" {name,size,color,bold,italic,underline}
       and "trailingSpace" (the web client ended messages with a space)
  POST /_sim/faults           {"path":"/channel/poll2","kind":K,"delayMs","size","count"}
       K: delay, hang, close (half an answer, then the connection drops), 500, garbage,
       truncated, large (padded to "size" bytes); "count": requests hit (0: until cleared)
  POST /_sim/faults/clear     {"path"} or {} for all
  GET  /_sim/state | sends | join_answers | removals | requests | pictures?account= | peak?path=
       requests: method, target, body and Host of each request (never its cookies), for
       programs only: refused to a browser's page and under a host name but localhost
  POST /_sim/records/clear
)";

}  // namespace

int main(int argc, char** argv) {
    int port = 8321;
    std::string host = "127.0.0.1";
    std::string seedFile;
    bool demo = false, captcha = false, quiet = false;
    // pollHold stays -1 unless given, so the seed's own pollHoldMs is kept; 0 is a valid hold.
    int interval = 4000, pollHold = -1;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // value consumes the next argument, advancing i, and exits with status 2 when none is
        // left.
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "lanxi-sim: %s needs a value\n", name);
                std::exit(2);
            }
            return argv[++i];
        };
        auto number = [&](const char* name) {
            std::string text = value(name);
            char* end = nullptr;
            long n = std::strtol(text.c_str(), &end, 10);
            // Only a full decimal string from 0 to 100000000 passes, so the cast to int cannot
            // overflow; e.g. 4000 passes, while 12ab, -1 and an empty value are refused.
            if (text.empty() || *end != '\0' || n < 0 || n > 100000000) {
                std::fprintf(stderr, "lanxi-sim: %s needs a non-negative number\n", name);
                std::exit(2);
            }
            return static_cast<int>(n);
        };
        // --help prints and returns at once, even when other options came before it.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--port") {
            port = number("--port");
        } else if (arg == "--host") {
            host = value("--host");
        } else if (arg == "--seed") {
            seedFile = value("--seed");
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--interval") {
            interval = number("--interval");
        } else if (arg == "--poll-hold") {
            pollHold = number("--poll-hold");
        } else if (arg == "--captcha") {
            captcha = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fprintf(stderr, "lanxi-sim: unknown option %s (see --help)\n", arg.c_str());
            return 2;
        }
    }
    // The built-in seed is filled first and handed to LoadSeedFile; a load failure exits with 1.
    lanxi::sim::Seed seed = lanxi::sim::DefaultSeed();
    if (!seedFile.empty()) {
        std::string error;
        if (!lanxi::sim::LoadSeedFile(seedFile, seed, error)) {
            std::fprintf(stderr, "lanxi-sim: %s\n", error.c_str());
            return 1;
        }
    }
    // Overrides are applied after loading, so --poll-hold and --captcha win over the seed file;
    // --captcha marks every account.
    if (pollHold >= 0) seed.pollHoldMs = pollHold;
    if (captcha) {
        for (auto& account : seed.accounts) account.captcha = true;
    }

    // Signals are taken by sigwait below, so every thread must have them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    lanxi::sim::Server server(seed);
    server.SetEcho(!quiet);
    // Start returns the bound port, or 0 on failure; with --port 0 the printed port is the one
    // actually bound.
    int bound = server.Start(host, port);
    if (bound == 0) {
        std::fprintf(stderr, "lanxi-sim: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    std::printf("lanxi-sim listening on %s:%d\n", host.c_str(), bound);
    // The sign-in hint names only the first account.
    if (!quiet && !seed.accounts.empty()) {
        std::printf("lanxi-sim: sign in as %s with password \"%s\"%s\n", seed.accounts.front().account.c_str(),
                    seed.accounts.front().password.c_str(), demo ? "; the demo starts once the robot is signed in" : "");
    }
    std::fflush(stdout);
    // RunDemo skips each tick until some account's session is active, as the hint above says.
    if (demo) server.StartDemo(interval);
    int received = 0;
    // sigwait blocks until either blocked signal arrives; received is not examined, so both stop
    // the server the same way.
    sigwait(&signals, &received);
    server.Stop();
    if (!quiet) std::printf("lanxi-sim: stopped\n");
    return 0;
}

// The stand-in's record of the requests it answered: no cookie or authorization kept, and
// served only to a program asking under a loopback address, never to a page.

#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/sim_fixture.h"

namespace lanxi::test {
namespace {

// Status and body of one GET; status stays 0 when the transfer fails.
struct Answer {
    long status = 0;
    std::string body;
};

// The curl write callback appends each chunk to the string set through CURLOPT_WRITEDATA and
// returns the full byte count, since curl aborts the transfer when it gets less.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A one-shot GET on a fresh handle with no cookie engine, so each request carries only the headers
// given here.
Answer Get(const std::string& url, const std::vector<std::string>& headers) {
    Answer answer;
    CURL* curl = curl_easy_init();
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    // NOPROXY "*" keeps a proxy set in the environment from taking over the loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // The status is read only on success, so a failed transfer leaves it at 0.
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // The header list must outlive the perform call, so it is freed only afterwards.
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return answer;
}

class SimRequestRecord : public SimFixture {};

TEST_F(SimRequestRecord, KeepsNoCookieAndServesItOnlyToAProgram) {
    // A browser sends every cookie of 127.0.0.1 to every port, the console's session among them.
    Get(SimUrl("/update.html?marker=1"),
        {"Cookie: lanxi_console_8730=secret-session; other=secret-other", "Authorization: Bearer secret-token"});
    bool seen = false;
    // Finds the marked request in the record and checks that none of its kept fields holds any of
    // the secret cookie or authorization values.
    for (const auto& r : Sim().Requests()) {
        if (r.target != "/update.html?marker=1") continue;
        seen = true;
        for (const std::string& field : {r.method, r.target, r.body, r.host})
            EXPECT_EQ(field.find("secret"), std::string::npos) << field;
    }
    EXPECT_TRUE(seen);

    // The port is the text after the last colon of the address; it builds Host and Origin headers
    // that either name this server or miss it.
    const std::string port = SimAddress().substr(SimAddress().rfind(':') + 1);
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        long status;
    } cases[] = {
        {"a program", {}, 200},
        {"the address typed into a browser", {"Sec-Fetch-Site: none"}, 200},
        {"localhost", {"Host: localhost:" + port}, 200},
        {"another site's page", {"Sec-Fetch-Site: cross-site"}, 403},
        {"another port's page", {"Sec-Fetch-Site: same-site", "Origin: http://127.0.0.1:1"}, 403},
        {"the chat page itself", {"Sec-Fetch-Site: same-origin"}, 403},
        {"a page's Origin alone", {"Origin: http://127.0.0.1:" + port}, 403},
        {"a rebound name", {"Host: rebound.example:" + port}, 403},
    };
    // Only a plain program, a typed-in address (Sec-Fetch-Site none) or a localhost Host gets the
    // record; any sign of a page or a foreign Host gets 403, and no answer may hold a secret.
    for (const Case& c : cases) {
        Answer a = Get(SimUrl("/_sim/requests"), c.headers);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body.substr(0, 200);
        EXPECT_EQ(a.body.find("secret"), std::string::npos) << c.what;
        if (c.status == 200) {
            EXPECT_NE(a.body.find("marker=1"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace lanxi::test

#pragma once
// A plain libcurl client for the stand-in's tests: one handle, its own cookie engine.

#include <string>
#include <vector>

#include <curl/curl.h>

namespace lanxi::test {

struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::string> setCookies;  // Set-Cookie values in the order received
    std::string contentType;
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Reply Get(const std::string& url, long timeoutMs = 10000);
    Reply Post(const std::string& url, const std::string& body, const std::string& contentType = "application/x-www-form-urlencoded",
               long timeoutMs = 10000);
    // The value of a cookie the engine holds for this client ("" when none).
    std::string Cookie(const std::string& name);

private:
    Reply Perform(const std::string& url, const std::string* body, const std::string& contentType, long timeoutMs);
    CURL* m_curl;
};

// Percent-encodes every byte but letters and digits.
std::string Encode(const std::string& text);
std::string Md5UpperHex(const std::string& bytes);

}  // namespace lanxi::test

#pragma once
// Reading a web page as a browser of the time would (the update page): its own agent and
// Accept line, a Referer, optional redirects, the body converted to GBK on request. Runs on
// the HTTP layer's pooled handles and shares its cookie jar.

#include <string>

namespace lanxi {

struct PageRequest {
    std::string Address;
    bool Post = false;
    std::string Proxy;
    std::string ExtraHeaders;
    std::string Body;
    std::string CookieText;
    int TimeoutSeconds = 0;  // 0: 60 seconds
    bool WantHeaders = false;
    bool WantCookies = false;
    bool AllowRedirects = true;  // followed only to the same scheme, host and port
    int BodyConversion = 0;      // 1: Utf8ToGbk, 2: TraditionalToSimplified, else none
    // Outputs.
    std::string ResponseHeaders;
    std::string ReturnedCookies;
};
// Reads a web page; on time-out the body is the fixed time-out text.
std::string FetchPage(PageRequest& request);

}  // namespace lanxi

#pragma once
// One HTTP request and its answer. Every request of the robot goes through Exchange; one
// process-wide cookie jar takes the cookies of every answer and sends the matching ones.

#include <string>

namespace lanxi {

struct HttpExchange {
    // Inputs.
    std::string Url;              // "http://host[:port]/path?query"
    std::string Method;           // "" or "GET": GET; "POST": POST (any case); else failure
    std::string Body;             // sent with POST only
    std::string CookieText;       // non-blank: sent as "Cookie: ", jar left out (see UseJar)
    bool WantCookies = false;     // fill ReturnedCookies
    std::string Proxy;            // "host:port" of an HTTP proxy; blank: direct
    int TimeoutSeconds = 0;       // 0: 90 seconds
    bool PumpMessages = false;    // the caller keeps its UI responsive while it waits
    std::string ExtraHeaders;     // header lines, each ending in CR LF, before the defaults
    std::string User;             // server authentication; blank: none
    std::string Password;
    bool WantHeaders = false;     // fill ResponseHeaders
    bool UseJar = false;          // with CookieText: keep the jar in play too

    // Outputs.
    bool Ok = false;              // the answer was read to its end within the time-out
    std::string ResponseBody;
    std::string ReturnedCookies;  // "a=1; b=2", only with WantCookies
    std::string ResponseHeaders;  // raw header block, status line first, only with WantHeaders
};

// Performs the exchange and returns ResponseBody; blocking, callable from any thread.
std::string Exchange(HttpExchange& exchange);
// As Exchange, POSTing `body` as multipart form data with the given boundary.
std::string ExchangeMultipart(HttpExchange& exchange, const std::string& body, const std::string& boundary);

struct PageRequest {
    std::string Address;
    bool Post = false;
    std::string Proxy;
    std::string ExtraHeaders;
    std::string Body;
    std::string CookieText;
    int TimeoutSeconds = 0;       // 0: 60 seconds
    bool WantHeaders = false;
    bool WantCookies = false;
    bool AllowRedirects = true;
    int BodyConversion = 0;       // 1: Utf8ToGbk, 2: TraditionalToSimplified, else none
    // Outputs.
    std::string ResponseHeaders;
    std::string ReturnedCookies;
};
// Reads a web page; on time-out the body is the fixed time-out text.
std::string FetchPage(PageRequest& request);

// Makes every later exchange reach `host`:`port` at `address`, as a hosts-file entry would
// (tests map several host names to 127.0.0.1 this way). An empty address removes the entry.
void ResolveHostTo(const std::string& host, int port, const std::string& address);
// Empties the process-wide cookie jar.
void ClearCookieJar();

}  // namespace lanxi

#pragma once
// One HTTP request and its answer. Every request of the robot goes through Exchange; one
// process-wide cookie jar takes the cookies of every answer and sends the matching ones.
// An exchange runs on the calling thread, bounded by its time-out, and keeps its connection
// alive for the next one (connections and resolved addresses are pooled for all threads).
// Failures are logged (area "http") with their reason; logged addresses hide session keys.

#include <string>
#include <string_view>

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
    std::string ExtraHeaders;     // header lines, each ending in CR LF, before the defaults
    std::string User;             // server authentication; blank: none
    std::string Password;
    bool WantHeaders = false;     // fill ResponseHeaders
    bool UseJar = false;          // with CookieText: keep the jar in play too

    // Outputs.
    bool Ok = false;              // an answer (or a network failure after sending) within the time-out
    std::string ResponseBody;
    std::string ReturnedCookies;  // "a=1; b=2", only with WantCookies
    std::string ResponseHeaders;  // raw header block, status line first, only with WantHeaders
    // Why it went wrong, also when Ok (a network failure after sending still counts as an
    // answer). An answer larger than 32 MiB, a redirect to another host or scheme, a time-out:
    // not Ok, empty body.
    int CurlCode = 0;             // libcurl's code; -1: refused here (redirect); 0: none
    std::string CurlError;        // its text
    long Status = 0;              // HTTP status of the last answer; 0: none arrived
};

// Sets libcurl, the shared jar and a first handle up now rather than in the first exchange.
void PrepareHttp();

// Performs the exchange and returns ResponseBody; blocking, callable from any thread.
std::string Exchange(HttpExchange& exchange);
// As Exchange, POSTing `body` as multipart form data with the given boundary.
std::string ExchangeMultipart(HttpExchange& exchange, const std::string& body, const std::string& boundary);

// A plain HTTP/1.0 GET of `Url` accepting any type, with neither Referer nor Accept-Language,
// through the same cookie jar (the captcha picture). Uses Url, Proxy, TimeoutSeconds,
// WantCookies and WantHeaders of the record; fills its outputs as Exchange does.
std::string PlainGet(HttpExchange& exchange);

// Makes every later exchange reach `host`:`port` at `address`, as a hosts-file entry would
// (tests map several host names to 127.0.0.1 this way). An empty address removes the entry.
void ResolveHostTo(const std::string& host, int port, const std::string& address);
// Empties the process-wide cookie jar.
void ClearCookieJar();

}  // namespace lanxi

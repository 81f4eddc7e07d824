#pragma once
// The one request underneath every exchange and page fetch of the HTTP layer: what to send
// (Plan), what came back (Outcome), and the helpers the layer's files share. For the HTTP
// layer's own files only; everything else uses foundation/http.h or foundation/page_fetch.h.

#include <string>
#include <string_view>
#include <vector>

namespace lanxi::http_internal {

struct Plan {
    std::string Url;
    bool Post = false;
    std::string_view Body;   // the caller's bytes, alive for the whole exchange
    std::string HeaderText;  // lines ending in CR LF, in the order they are sent
    const char* Agent = "";  // a constant, or text that outlives the plan
    std::string Proxy;       // blank: direct, whatever the environment says
    std::string User, Password;
    bool UseJar = true;        // false: the no-cookies option
    std::string MergedCookie;  // sent through the jar's own Cookie line (jar and caller cookies)
    bool FollowRedirects = true;
    bool Http10 = false;  // the plain picture request
    long TimeoutMs = 90'000;
};

struct Outcome {
    bool Completed = false;  // false: timed out, or the request could not be made
    bool TimedOut = false;
    int CurlCode = 0;
    std::string CurlError;
    long Status = 0;
    std::string Body;
    std::string HeaderBlock;  // the final answer's status line and header lines
};

// Performs the plan on the calling thread (libcurl's own time-out bounds it) and logs a
// failure with its reason; the log never sees more of the address than RedactedUrl leaves.
Outcome Run(const Plan& plan);

// The address as libcurl is given it: `scheme`, the host in lower case, its port (the
// default when missing or out of range) and the object ("/" at least). `rest` follows the
// scheme: the host runs to the first "/".
std::string CurlUrl(std::string_view scheme, std::string_view rest, int defaultPort);
// The host of an address CurlUrl made (it always names the port).
std::string HostOf(std::string_view curlUrl);
// "host:port" of an HTTP proxy as libcurl takes it; blank: direct.
std::string ProxyAddress(const std::string& proxy);
// The CR LF lines of a header block.
std::vector<std::string_view> Lines(std::string_view block);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Stores "name=value; attributes" in the jar as if host had set it (Domain, Path, Expires,
// Max-Age and Secure honoured), for answers that the jar did not see itself.
void StoreInJar(const std::string& host, std::string_view name, std::string_view data);

}  // namespace lanxi::http_internal

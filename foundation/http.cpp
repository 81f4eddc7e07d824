#include "foundation/http.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "foundation/text.h"
#include "foundation/thread.h"

namespace lanxi {

namespace {

const char* const kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const char* const kPageAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
    ".NET CLR 3.5.21022)";
const char* const kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const char* const kPageAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const char* const kAcceptLanguage = "Accept-Language: zh-cn\r\n";
const char* const kPageTimeoutText =
    "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。";

// --- the process-wide cookie jar ---------------------------------------------------------

struct Jar {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void LockJar(CURL*, curl_lock_data data, curl_lock_access, void* jar) {
    static_cast<Jar*>(jar)->locks[data].lock();
}
void UnlockJar(CURL*, curl_lock_data data, void* jar) { static_cast<Jar*>(jar)->locks[data].unlock(); }

// Created on first use and never destroyed: abandoned exchanges may still be using it while
// the process exits.
Jar& TheJar() {
    static Jar* jar = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* j = new Jar;
        j->share = curl_share_init();
        curl_share_setopt(j->share, CURLSHOPT_LOCKFUNC, LockJar);
        curl_share_setopt(j->share, CURLSHOPT_UNLOCKFUNC, UnlockJar);
        curl_share_setopt(j->share, CURLSHOPT_USERDATA, j);
        curl_share_setopt(j->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        return j;
    }();
    return *jar;
}

struct Resolves {
    std::mutex mutex;
    std::map<std::string, std::string> entries;  // "host:port" -> "host:port:address"
};
Resolves& TheResolves() {
    static Resolves resolves;
    return resolves;
}

// --- RAII for libcurl handles -----------------------------------------------------------

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

void Append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
        list.release();
        list.reset(grown);
    }
}

// --- one request ---------------------------------------------------------------------------

struct Plan {
    std::string url;
    bool post = false;
    std::string body;
    std::string headerText;   // lines ending in CR LF, in the order they are sent
    std::string agent;
    std::string proxy;        // blank: direct, whatever the environment says
    std::string user, password;
    bool useJar = true;       // false: the no-cookies option
    std::string mergedCookie; // sent through the jar's own Cookie line (jar and caller cookies)
    bool followRedirects = true;
    long timeoutMs = 90'000;
};

struct Outcome {
    bool completed = false;  // false: timed out, abandoned, or the request could not be made
    bool timedOut = false;
    std::string body;
    std::string headerBlock;  // the final answer's status line and header lines
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Collects the whole raw header block of the last answer (after redirects or a 100 reply);
// nothing limits its length.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* out) {
    auto* block = static_cast<std::string*>(out);
    std::string_view line(data, size * count);
    if (line.substr(0, 5) == "HTTP/") block->clear();
    if (line != "\r\n" && line != "\n") block->append(line);
    return size * count;
}

int OnProgress(void* abandoned, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::atomic<bool>*>(abandoned)->load() ? 1 : 0;
}

// Header name of a line, up to ":" or ";".
std::string_view HeaderName(std::string_view line) {
    return line.substr(0, std::min(line.find(':'), line.find(';')));
}

// The header text as libcurl lines. libcurl drops a "Name:" line without value, so such a
// line goes out as "Name;", which it sends as an empty header.
List HeaderList(const std::string& text) {
    List list;
    std::vector<std::string> names;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (Trim(line).empty()) continue;
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && Trim(line.substr(colon + 1)).empty()) line = line.substr(0, colon) + ";";
        names.push_back(std::string(HeaderName(line)));
        Append(list, line);
    }
    // libcurl adds these by itself unless a line of that name exists; an empty "Name:" entry
    // stops it without sending anything.
    for (const char* own : {"Accept", "Expect", "Content-Type", "Content-Length", "Pragma"}) {
        bool present = false;
        for (const auto& name : names) present |= EqualsNoCase(Trim(name), own);
        if (!present) Append(list, std::string(own) + ":");
    }
    return list;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

Outcome Perform(const Plan& plan, std::atomic<bool>& abandoned) {
    Outcome outcome;
    Jar& jar = TheJar();  // initialises libcurl before the first handle
    Easy easy(curl_easy_init());
    if (!easy) return outcome;
    CURL* curl = easy.get();
    List headers = HeaderList(plan.headerText);
    List resolve;
    {
        Resolves& resolves = TheResolves();
        std::lock_guard lock(resolves.mutex);
        for (const auto& [key, entry] : resolves.entries) Append(resolve, entry);
    }

    curl_easy_setopt(curl, CURLOPT_URL, plan.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, plan.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, plan.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, plan.proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, plan.timeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &outcome.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &outcome.headerBlock);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &abandoned);
    if (!plan.user.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, plan.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, plan.password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);  // only when the server asks
    }
    if (plan.useJar) {
        curl_easy_setopt(curl, CURLOPT_SHARE, jar.share);
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // switches the cookie engine on, reads no file
        if (!plan.mergedCookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, plan.mergedCookie.c_str());
    }
    if (plan.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, plan.body.data());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode code = curl_easy_perform(curl);
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_ABORTED_BY_CALLBACK:
        outcome.timedOut = true;
        break;
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
        break;  // the request could not be made at all
    default:
        // A network failure after the request was made still counts as an answer: whatever
        // arrived (often nothing) is the body.
        outcome.completed = true;
    }
    if (!outcome.completed) {
        outcome.body.clear();
        outcome.headerBlock.clear();
    }
    return outcome;
}

// Performs the plan. A caller on the pumping (UI) thread that asks for it keeps its events
// flowing: the request then runs on a worker that shares only its own state with the caller,
// so an answer arriving after the time-out lands in that state and is thrown away.
Outcome Run(const Plan& plan, bool pump) {
    if (!pump || !OnPumpingThread()) {
        std::atomic<bool> never{false};
        return Perform(plan, never);
    }
    struct Shared {
        Plan plan;
        std::atomic<bool> abandoned{false};
        std::mutex mutex;
        bool done = false;
        Outcome outcome;
    };
    auto shared = std::make_shared<Shared>();
    shared->plan = plan;
    std::thread([shared] {
        Outcome outcome = Perform(shared->plan, shared->abandoned);
        std::lock_guard lock(shared->mutex);
        shared->outcome = std::move(outcome);
        shared->done = true;
    }).detach();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(plan.timeoutMs);
    while (true) {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->done) return std::move(shared->outcome);
        }
        auto now = Clock::now();
        if (now >= deadline) break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        PumpFor(std::min(left, std::chrono::milliseconds(10)));
    }
    shared->abandoned = true;
    Outcome timedOut;
    timedOut.timedOut = true;
    return timedOut;
}

struct UrlParts {
    std::string host;  // lower case, without the port
    int port = 80;
    std::string object;  // path and query, "/" at least
};

// Splits after the scheme: host up to the first "/", its ":port", the rest as the object.
UrlParts SplitUrl(std::string_view rest, int defaultPort) {
    UrlParts parts;
    std::size_t slash = rest.find('/');
    std::string hostPart(rest.substr(0, slash));
    parts.object = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    parts.port = defaultPort;
    if (std::size_t colon = hostPart.find(':'); colon != std::string::npos) {
        int port = std::atoi(hostPart.c_str() + colon + 1);
        if (port > 0 && port < 65536) parts.port = port;
        hostPart.resize(colon);
    }
    for (char& c : hostPart)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    parts.host = hostPart;
    return parts;
}

std::string CurlUrl(const char* scheme, const UrlParts& parts) {
    return std::string(scheme) + parts.host + ":" + std::to_string(parts.port) + parts.object;
}

std::string ProxyAddress(const std::string& proxy) {
    std::string trimmed = Trim(proxy);
    return trimmed.empty() ? std::string() : "http://" + trimmed;
}

std::vector<std::string_view> Lines(std::string_view block) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find("\r\n", pos);
        if (end == std::string_view::npos) end = block.size();
        lines.push_back(block.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// "a=1; b=2" from the Set-Cookie lines: pairs with a value that a ";" ends.
std::string CookiePairs(const std::string& block) {
    std::string out;
    if (block.find("Set-Cookie:") == std::string::npos) return out;
    for (std::string_view line : Lines(block)) {
        std::size_t marker = line.find("Set-Cookie");
        if (marker == std::string_view::npos) continue;
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        std::size_t semicolon = line.find(';', equals + 1);
        if (semicolon == std::string_view::npos || semicolon == equals + 1) continue;
        std::size_t colon = line.find("Set-Cookie:");
        if (colon == std::string_view::npos) continue;
        std::size_t start = colon + 11;
        std::size_t end = line.find(';', start);
        if (!out.empty()) out += "; ";
        out += Trim(line.substr(start, end - start));
    }
    return out;
}

// Stores "name=value; attributes" in the jar as if host had set it (Domain, Path, Expires,
// Max-Age and Secure honoured), for answers that the jar did not see itself.
void StoreInJar(const std::string& host, std::string_view name, std::string_view data) {
    std::size_t semicolon = data.find(';');
    std::string value = Trim(data.substr(0, semicolon));
    std::string domain = host, path = "/", secure = "FALSE", subdomains = "FALSE";
    long long expiry = 0;
    while (semicolon != std::string_view::npos) {
        std::size_t next = data.find(';', semicolon + 1);
        std::string attribute = Trim(data.substr(semicolon + 1, next - semicolon - 1));
        semicolon = next;
        std::size_t eq = attribute.find('=');
        std::string key = Trim(attribute.substr(0, eq));
        std::string arg = eq == std::string::npos ? "" : Trim(attribute.substr(eq + 1));
        if (EqualsNoCase(key, "domain") && !arg.empty()) {
            if (arg[0] == '.') arg.erase(0, 1);
            bool tail = EqualsNoCase(arg, host) ||
                        (host.size() > arg.size() && EqualsNoCase(host.substr(host.size() - arg.size()), arg) &&
                         host[host.size() - arg.size() - 1] == '.');
            if (!tail) return;  // a host may not set cookies for another domain
            domain = "." + arg;
            subdomains = "TRUE";
        } else if (EqualsNoCase(key, "path") && !arg.empty() && arg[0] == '/') {
            path = arg;
        } else if (EqualsNoCase(key, "expires")) {
            time_t when = curl_getdate(arg.c_str(), nullptr);
            if (when != -1) expiry = when <= 0 ? 1 : when;
        } else if (EqualsNoCase(key, "max-age")) {
            long long seconds = std::atoll(arg.c_str());
            expiry = seconds <= 0 ? 1 : static_cast<long long>(std::time(nullptr)) + seconds;
        } else if (EqualsNoCase(key, "secure")) {
            secure = "TRUE";
        }
    }
    std::string line = domain + "\t" + subdomains + "\t" + path + "\t" + secure + "\t" + std::to_string(expiry) +
                       "\t" + Trim(name) + "\t" + value;
    Jar& jar = TheJar();
    Easy easy(curl_easy_init());
    if (!easy) return;
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, jar.share);
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, line.c_str());
}

std::string RunExchange(HttpExchange& x, bool multipart, const std::string* bytes, const std::string& boundary) {
    x.Ok = false;
    x.ResponseBody.clear();
    x.ReturnedCookies.clear();
    x.ResponseHeaders.clear();

    Plan plan;
    if (multipart) {
        plan.post = true;
        plan.body = *bytes;
    } else if (x.Method.empty() || EqualsNoCase(x.Method, "GET")) {
        plan.post = false;
    } else if (EqualsNoCase(x.Method, "POST")) {
        plan.post = true;
        plan.body = x.Body;
    } else {
        return {};  // an unknown method gives the failure result
    }

    std::string_view rest = x.Url;
    if (StartsWithNoCase(rest, "http://")) rest.remove_prefix(7);
    UrlParts parts = SplitUrl(rest, 80);
    plan.url = CurlUrl("http://", parts);
    plan.agent = kAgent;
    plan.proxy = ProxyAddress(x.Proxy);
    if (!Trim(x.User).empty()) {
        plan.user = x.User;
        plan.password = Trim(x.Password).empty() ? "" : x.Password;
    }
    plan.timeoutMs = 1000L * (x.TimeoutSeconds > 0 ? x.TimeoutSeconds : 90);

    std::string text = x.ExtraHeaders;
    if (FindNoCase(text, "Accept: ") == std::string::npos) text += kAccept;
    if (FindNoCase(text, "Referer: ") == std::string::npos) text += "Referer: " + x.Url + "\r\n";
    if (FindNoCase(text, "Accept-Language: ") == std::string::npos) text += kAcceptLanguage;
    bool hasCookieText = !Trim(x.CookieText).empty();
    if (hasCookieText && x.UseJar) {
        plan.mergedCookie = x.CookieText;  // one Cookie line holding the jar's and the caller's
    } else if (hasCookieText) {
        plan.useJar = false;
        text += "Cookie: " + x.CookieText + "\r\n";
    }
    if (plan.post && !plan.body.empty()) {
        if (FindNoCase(text, "Content-Type: ") == std::string::npos)
            text += multipart ? "Content-Type: multipart/form-data;boundary=" + boundary + "\r\n"
                              : std::string("Content-Type: application/x-www-form-urlencoded\r\n");
        text += "Content-Length: " + std::to_string(plan.body.size()) + "\r\n";
    }
    plan.headerText = text;

    Outcome outcome = Run(plan, x.PumpMessages);
    if (!outcome.completed) return {};
    x.Ok = true;
    x.ResponseBody = std::move(outcome.body);
    if (x.WantCookies) x.ReturnedCookies = CookiePairs(outcome.headerBlock);
    if (x.WantHeaders) x.ResponseHeaders = outcome.headerBlock;
    // With UseJar the jar was in play for this answer and took its cookies for this host.
    return x.ResponseBody;
}

}  // namespace

std::string Exchange(HttpExchange& exchange) { return RunExchange(exchange, false, nullptr, {}); }

std::string ExchangeMultipart(HttpExchange& exchange, const std::string& body, const std::string& boundary) {
    return RunExchange(exchange, true, &body, boundary);
}

std::string FetchPage(PageRequest& request) {
    request.ResponseHeaders.clear();
    request.ReturnedCookies.clear();

    std::string address = request.Address;
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) address = "http://" + address;
    bool https = StartsWithNoCase(address, "https://");
    UrlParts parts = SplitUrl(std::string_view(address).substr(https ? 8 : 7), https ? 443 : 80);

    Plan plan;
    plan.url = CurlUrl(https ? "https://" : "http://", parts);
    plan.post = request.Post;
    plan.body = request.Post ? request.Body : std::string();
    plan.proxy = ProxyAddress(request.Proxy);
    plan.followRedirects = request.AllowRedirects;
    plan.timeoutMs = 1000L * (request.TimeoutSeconds > 0 ? request.TimeoutSeconds : 60);
    std::string agent = Trim(TextBetween(request.ExtraHeaders, "User-Agent:", "\r\n"));
    plan.agent = agent.empty() ? kPageAgent : agent;

    std::string text = request.ExtraHeaders;
    bool noReferer = false;
    for (std::size_t at; (at = FindNoCase(text, "RefererNo")) != std::string::npos;) {
        text.erase(at, 9);
        noReferer = true;
    }
    if (FindNoCase(text, "Accept") == std::string::npos) text += kPageAccept;
    if (!noReferer && FindNoCase(text, "Referer") == std::string::npos) text += "Referer: " + address + "\r\n";
    if (FindNoCase(text, "Accept-Language") == std::string::npos) text += kAcceptLanguage;
    if (plan.post && !plan.body.empty()) {
        if (FindNoCase(text, "Content-Type") == std::string::npos)
            text += "Content-Type: application/x-www-form-urlencoded\r\n";
        if (FindNoCase(text, "Content-Length") == std::string::npos)
            text += "Content-Length: " + std::to_string(plan.body.size()) + "\r\n";
    }
    if (!Trim(request.CookieText).empty()) {
        plan.useJar = false;
        text += "Cookie: " + request.CookieText + "\r\n\r\n";
    }
    plan.headerText = text;

    Outcome outcome = Run(plan, true);
    if (outcome.timedOut) return kPageTimeoutText;
    if (!outcome.completed) return {};

    std::string cookies;
    for (std::string_view line : Lines(outcome.headerBlock)) {
        if (FindNoCase(line, "Set-Cookie: ") == std::string_view::npos || line.size() < 12) continue;
        std::string_view cookie = line.substr(12);
        std::size_t semicolon = cookie.find(';');
        if (semicolon != std::string_view::npos) cookies.append(cookie.substr(0, semicolon)).append(";");
        // The jar saw this answer unless the caller's cookie text kept it out.
        if (!plan.useJar) {
            std::size_t equals = cookie.find('=');
            if (equals != std::string_view::npos) StoreInJar(parts.host, cookie.substr(0, equals), cookie.substr(equals + 1));
        }
    }
    if (request.WantHeaders) request.ResponseHeaders = outcome.headerBlock;
    if (request.WantCookies) request.ReturnedCookies = cookies;

    switch (request.BodyConversion) {
    case 1: return Utf8ToGbk(outcome.body);
    case 2: return TraditionalToSimplified(outcome.body);
    default: return std::move(outcome.body);
    }
}

void ResolveHostTo(const std::string& host, int port, const std::string& address) {
    Resolves& resolves = TheResolves();
    std::string key = host + ":" + std::to_string(port);
    std::lock_guard lock(resolves.mutex);
    if (address.empty()) resolves.entries.erase(key);
    else resolves.entries[key] = key + ":" + address;
}

void ClearCookieJar() {
    Jar& jar = TheJar();
    Easy easy(curl_easy_init());
    if (!easy) return;
    curl_easy_setopt(easy.get(), CURLOPT_SHARE, jar.share);
    curl_easy_setopt(easy.get(), CURLOPT_COOKIELIST, "ALL");
}

}  // namespace lanxi

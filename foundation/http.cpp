#include "foundation/http.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include "foundation/charsets.h"
#include "foundation/http_internal.h"
#include "foundation/log.h"
#include "foundation/redacted_url.h"
#include "foundation/text.h"

namespace lanxi {

using namespace http_internal;

namespace {

const char* const kAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
const char* const kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const char* const kAcceptLanguage = "Accept-Language: zh-cn\r\n";

// --- the process-wide share and the handle pool ------------------------------------------

// Every exchange that uses the jar runs on a pooled easy handle attached to one share holding
// the cookies and the resolved addresses. A handle keeps its own live connections, so taking
// one from the pool reuses a kept-alive connection; a handle serves one thread at a time.
// (libcurl's shared connection cache is not safe between concurrent threads, hence the pool.)
struct Core {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::mutex poolMutex;
    std::vector<CURL*> idle;

    Core() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // At exit: the idle handles close their connections, then the share goes, unless a thread
    // still inside an exchange holds a handle on it (libcurl then refuses and it stays).
    ~Core() {
        for (CURL* curl : idle) curl_easy_cleanup(curl);
        idle.clear();
        if (curl_share_cleanup(share) == CURLSHE_OK) share = nullptr;
    }
    static void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* core) {
        static_cast<Core*>(core)->locks[data].lock();
    }
    static void UnlockShare(CURL*, curl_lock_data data, void* core) { static_cast<Core*>(core)->locks[data].unlock(); }
};

Core& TheCore() {
    static Core core;
    return core;
}

// More idle handles than this are closed when handed back: a burst of threads leaves at
// most this many kept-alive connections behind.
constexpr std::size_t kMaxIdleHandles = 16;

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata);
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* userdata);

// The options every exchange shares, set once when a handle is made (no exchange changes
// them, and a pooled handle is never reset).
void ConstantOptions(CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one hop at a time, so that each target can be checked.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
}

struct EasyCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// A pooled handle attached to the share, cleared of the previous exchange's options; back to
// the pool when it goes out of scope.
class PooledHandle {
public:
    PooledHandle() : m_core(TheCore()) {
        {
            std::lock_guard lock(m_core.poolMutex);
            if (!m_core.idle.empty()) {
                m_curl = m_core.idle.back();
                m_core.idle.pop_back();
            }
        }
        // A pooled handle is not reset between exchanges (a reset frees its transfer buffer,
        // and allocating it again costs a heap consolidation per request): every exchange
        // sets each option it uses, and Forget clears the ones pointing into its memory.
        if (!m_curl) {
            m_curl = curl_easy_init();
            if (!m_curl) return;
            ConstantOptions(m_curl);
            curl_easy_setopt(m_curl, CURLOPT_SHARE, m_core.share);
            curl_easy_setopt(m_curl, CURLOPT_COOKIEFILE, "");  // the cookie engine on; reads no file
        }
    }
    ~PooledHandle() {
        if (!m_curl) return;
        {
            std::lock_guard lock(m_core.poolMutex);
            if (m_core.idle.size() < kMaxIdleHandles) {
                m_core.idle.push_back(m_curl);
                return;
            }
        }
        curl_easy_cleanup(m_curl);
    }
    PooledHandle(const PooledHandle&) = delete;
    PooledHandle& operator=(const PooledHandle&) = delete;
    CURL* Get() const { return m_curl; }

private:
    Core& m_core;
    CURL* m_curl = nullptr;
};

struct Resolves {
    std::mutex mutex;
    // "host:port" -> "host:port:address", or "-host:port" once removed: the shared address
    // cache keeps an entry until told to drop it.
    std::map<std::string, std::string> entries;
};
Resolves& TheResolves() {
    static Resolves resolves;
    return resolves;
}

// --- RAII for libcurl lists ---------------------------------------------------------------

struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using List = std::unique_ptr<curl_slist, ListFree>;

void Append(List& list, const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown) {
        (void)list.release();  // `grown` heads the same list, one line longer
        list.reset(grown);
    }
}

// --- one request ---------------------------------------------------------------------------

// Anything larger than the largest real answer by far is a broken server or path; reading on
// would only grow memory until the process dies.
constexpr std::size_t kMaxBodyBytes = 32u << 20;
constexpr std::size_t kMaxHeaderBytes = 1u << 20;

struct Sink {
    std::string* text = nullptr;
    std::size_t limit = 0;
    bool overflowed = false;
};

// libcurl is C: an exception must never unwind through it. Returning a short count makes it
// end the transfer with CURLE_WRITE_ERROR instead.
std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const std::size_t n = size * count;
    try {
        if (sink->text->size() + n > sink->limit) {
            sink->overflowed = true;
            return 0;
        }
        sink->text->append(data, n);
        return n;
    } catch (...) {
        sink->overflowed = true;
        return 0;
    }
}

// Collects the whole raw header block of the last answer (after redirects or a 100 reply).
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* userdata) {
    auto* sink = static_cast<Sink*>(userdata);
    const std::size_t n = size * count;
    try {
        std::string_view line(data, n);
        if (line.substr(0, 5) == "HTTP/") sink->text->clear();
        if (sink->text->size() + n > sink->limit) {
            sink->overflowed = true;
            return 0;
        }
        if (line != "\r\n" && line != "\n") sink->text->append(line);
        return n;
    } catch (...) {
        sink->overflowed = true;
        return 0;
    }
}

// Header name of a line, up to ":" or ";".
std::string_view HeaderName(std::string_view line) {
    return line.substr(0, std::min(line.find(':'), line.find(';')));
}

// The header text as libcurl lines. libcurl drops a "Name:" line without value, so such a
// line goes out as "Name;", which it sends as an empty header.
// Header names are ASCII: a byte-wise comparison that ignores the case of letters.
bool SameName(std::string_view a, std::string_view b) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return up(x) == up(y); });
}

std::string_view TrimmedView(std::string_view text) {
    const char* const blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The header lines as libcurl list nodes over one buffer of NUL-ended lines. The nodes are
// ours (libcurl only reads the list), so no line is copied or freed one at a time; the
// storage is kept for the next exchange on the same thread.
class HeaderNodes {
public:
    curl_slist* Build(std::string_view text) {
        // libcurl adds these by itself unless a line of that name exists; an empty "Name:"
        // entry stops it without sending anything.
        static constexpr std::string_view kOwn[] = {"Accept", "Expect", "Content-Type", "Content-Length", "Pragma"};
        bool present[std::size(kOwn)] = {};
        m_buffer.clear();
        m_starts.clear();
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string_view::npos) end = text.size();
            std::string_view view = text.substr(pos, end - pos);
            pos = end + 1;
            if (!view.empty() && view.back() == '\r') view.remove_suffix(1);
            if (TrimmedView(view).empty()) continue;
            m_starts.push_back(m_buffer.size());
            std::size_t colon = view.find(':');
            if (colon != std::string_view::npos && TrimmedView(view.substr(colon + 1)).empty()) {
                m_buffer.append(view.substr(0, colon)).push_back(';');
            } else {
                m_buffer.append(view);
            }
            std::string_view name = TrimmedView(HeaderName(std::string_view(m_buffer).substr(m_starts.back())));
            for (std::size_t k = 0; k < std::size(kOwn); ++k) present[k] = present[k] || SameName(name, kOwn[k]);
            m_buffer.push_back('\0');
        }
        for (std::size_t k = 0; k < std::size(kOwn); ++k)
            if (!present[k]) {
                m_starts.push_back(m_buffer.size());
                m_buffer.append(kOwn[k]).append(":", 2);  // with its NUL
            }
        // Pointers are taken only now that the buffer no longer moves.
        m_nodes.resize(m_starts.size());
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            m_nodes[i].data = m_buffer.data() + m_starts[i];
            m_nodes[i].next = i + 1 < m_nodes.size() ? &m_nodes[i + 1] : nullptr;
        }
        return m_nodes.empty() ? nullptr : m_nodes.data();
    }

private:
    std::string m_buffer;
    std::vector<std::size_t> m_starts;
    std::vector<curl_slist> m_nodes;
};

}  // namespace

bool http_internal::StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

namespace {

// The header text without its Content-Type and Content-Length lines.
std::string WithoutBodyLines(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, end - pos);
        pos = end;
        std::string name = Trim(HeaderName(line));
        if (!EqualsNoCase(name, "Content-Type") && !EqualsNoCase(name, "Content-Length")) out.append(line);
    }
    return out;
}

// Scheme, lower-case host and port of an absolute URL as libcurl writes it.
struct Origin {
    std::string scheme, host;
    long port = 0;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> OriginOf(const std::string& url) {
    CURLU* handle = curl_url();
    if (!handle) return std::nullopt;
    std::optional<Origin> origin;
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        Origin o{scheme, host, std::atol(port)};
        for (char& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        origin = o;
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(handle);
    return origin;
}

void SetCommonOptions(CURL* curl, const Plan& plan, curl_slist* headers, curl_slist* resolve, Sink& body,
                      Sink& header) {
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, plan.Http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, plan.Agent);
    curl_easy_setopt(curl, CURLOPT_PROXY, plan.Proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, plan.TimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &header);
    const bool user = !plan.User.empty();
    curl_easy_setopt(curl, CURLOPT_USERNAME, user ? plan.User.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, user ? plan.Password.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, user ? CURLAUTH_ANY : CURLAUTH_BASIC);  // ANY: only when the server asks
    // A pooled handle has the jar switched on from its first use.
    curl_easy_setopt(curl, CURLOPT_COOKIE, plan.MergedCookie.empty() ? nullptr : plan.MergedCookie.c_str());
}

// Clears what pointed into one exchange's memory, and its cookie and credentials, before the
// handle goes back to the pool.
void Forget(CURL* curl) {
    for (CURLoption option : {CURLOPT_HTTPHEADER, CURLOPT_RESOLVE})
        curl_easy_setopt(curl, option, static_cast<curl_slist*>(nullptr));
    for (CURLoption option : {CURLOPT_ERRORBUFFER, CURLOPT_WRITEDATA, CURLOPT_HEADERDATA, CURLOPT_POSTFIELDS})
        curl_easy_setopt(curl, option, static_cast<void*>(nullptr));
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    for (CURLoption option : {CURLOPT_COOKIE, CURLOPT_USERNAME, CURLOPT_PASSWORD})
        curl_easy_setopt(curl, option, static_cast<const char*>(nullptr));
}

constexpr int kMaxRedirects = 20;

Outcome Perform(const Plan& plan) {
    Outcome outcome;
    TheCore();  // initialises libcurl before the first handle
    // An exchange that keeps the jar out must not even be attached to the share (attaching
    // switches the shared cookies on), so it gets a handle of its own.
    std::optional<PooledHandle> pooled;
    Easy own;
    CURL* curl = nullptr;
    if (plan.UseJar) {
        pooled.emplace();
        curl = pooled->Get();
    } else {
        own.reset(curl_easy_init());
        curl = own.get();
        if (curl) ConstantOptions(curl);
    }
    if (!curl) {
        outcome.CurlCode = CURLE_FAILED_INIT;
        outcome.CurlError = curl_easy_strerror(CURLE_FAILED_INIT);
        return outcome;
    }
    // One exchange at a time runs on a thread, so the thread's header storage is free.
    thread_local HeaderNodes headerNodes;
    curl_slist* headers = headerNodes.Build(plan.HeaderText);
    std::optional<HeaderNodes> redirectNodes;
    List resolve;
    {
        Resolves& resolves = TheResolves();
        std::lock_guard lock(resolves.mutex);
        for (const auto& [key, entry] : resolves.entries) Append(resolve, entry);
    }
    Sink body{&outcome.Body, kMaxBodyBytes};
    Sink header{&outcome.HeaderBlock, kMaxHeaderBytes};
    char errorText[CURL_ERROR_SIZE] = "";
    SetCommonOptions(curl, plan, headers, resolve.get(), body, header);
    struct Forgetting {
        CURL* curl;
        ~Forgetting() { Forget(curl); }
    } forgetting{curl};  // before the lists, the sinks and the error text go
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    std::string url = plan.Url;
    bool post = plan.Post;
    std::optional<Origin> start;  // worked out at the first redirect: most exchanges have none
    CURLcode code = CURLE_OK;
    for (int hop = 0;; ++hop) {
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (post) {
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.Body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, plan.Body.data());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        outcome.Body.clear();
        outcome.HeaderBlock.clear();
        errorText[0] = '\0';
        code = curl_easy_perform(curl);
        outcome.Status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &outcome.Status);
        if (code != CURLE_OK || !plan.FollowRedirects) break;
        char* location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        if (!location || !*location) break;
        std::string target = location;
        if (hop + 1 > kMaxRedirects) {
            code = CURLE_TOO_MANY_REDIRECTS;
            break;
        }
        // Another host or scheme would receive the Referer with the session key and the
        // caller's cookies: such a redirect ends the exchange.
        if (hop == 0) start = OriginOf(plan.Url);
        std::optional<Origin> next = OriginOf(target);
        if (!start || !next || !(*next == *start)) {
            outcome.CurlCode = -1;
            outcome.CurlError = "redirect to another host or scheme refused: " + RedactedUrl(target);
            outcome.Completed = false;
            outcome.Body.clear();
            outcome.HeaderBlock.clear();
            return outcome;
        }
        // As browsers do: 303, and 301/302 after a POST, continue with a GET, without the
        // lines that described the body.
        if (post && (outcome.Status == 303 || outcome.Status == 301 || outcome.Status == 302)) {
            post = false;
            redirectNodes.emplace();
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, redirectNodes->Build(WithoutBodyLines(plan.HeaderText)));
        }
        url = target;
    }

    outcome.CurlCode = code;
    if (code != CURLE_OK) outcome.CurlError = errorText[0] ? errorText : curl_easy_strerror(code);
    const bool overflowed = body.overflowed || header.overflowed;
    if (overflowed) {
        outcome.CurlError = body.overflowed ? "answer body larger than " + std::to_string(kMaxBodyBytes >> 20) + " MiB"
                                            : "answer header block too large";
    }
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        outcome.TimedOut = true;
        break;
    case CURLE_FAILED_INIT:
    case CURLE_URL_MALFORMAT:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_BAD_FUNCTION_ARGUMENT:
        break;  // the request could not be made at all
    case CURLE_WRITE_ERROR:
        if (overflowed) break;  // an answer too large to keep is no answer
        [[fallthrough]];
    default:
        // A network failure after the request was made still counts as an answer: whatever
        // arrived (often nothing) is the body.
        outcome.Completed = true;
    }
    if (!outcome.Completed) {
        outcome.Body.clear();
        outcome.HeaderBlock.clear();
    }
    return outcome;
}

}  // namespace

// Performs the plan on the calling thread (libcurl's own time-out bounds it) and logs a
// failure with its reason; the log never sees more of the address than RedactedUrl leaves.
http_internal::Outcome http_internal::Run(const Plan& plan) {
    const auto started = std::chrono::steady_clock::now();
    Outcome outcome = Perform(plan);
    const bool failed = outcome.CurlCode != 0 || outcome.Status >= 400 || outcome.Status == 0;
    const LogLevel level = failed ? LogLevel::Warning : LogLevel::Debug;
    if (!LogEnabled(level)) return outcome;
    std::string text = (plan.Post ? "POST " : "GET ") + RedactedUrl(plan.Url);
    if (outcome.CurlCode != 0)
        text += " failed: " + outcome.CurlError + " (libcurl " + std::to_string(outcome.CurlCode) + ")";
    if (outcome.Status != 0) text += (failed ? ", HTTP status " : ": HTTP status ") + std::to_string(outcome.Status);
    else if (outcome.CurlCode == 0) text += " failed: no HTTP answer";
    if (!failed) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        text += ", " + std::to_string(outcome.Body.size()) + " bytes, " + std::to_string(ms.count()) + " ms";
    }
    Log(level, "http", text);
    return outcome;
}

// The address as libcurl is given it: `scheme`, the host in lower case, its port (the
// default when missing or out of range) and the object ("/" at least). `rest` follows the
// scheme: the host runs to the first "/".
std::string http_internal::CurlUrl(std::string_view scheme, std::string_view rest, int defaultPort) {
    std::size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    std::string_view object = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
    int port = defaultPort;
    if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
        const int given = std::atoi(std::string(host.substr(colon + 1)).c_str());
        if (given > 0 && given < 65536) port = given;
        host = host.substr(0, colon);
    }
    char digits[8] = {':'};
    const int length = static_cast<int>(std::to_chars(digits + 1, digits + sizeof digits, port).ptr - digits);
    std::string url;
    url.reserve(scheme.size() + host.size() + length + object.size());
    url.append(scheme);
    for (char c : host) url.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    url.append(digits, length).append(object);
    return url;
}

// The host of an address CurlUrl made (it always names the port).
std::string http_internal::HostOf(std::string_view curlUrl) {
    const std::size_t start = curlUrl.find("://") + 3;
    return std::string(curlUrl.substr(start, curlUrl.find(':', start) - start));
}

std::string http_internal::ProxyAddress(const std::string& proxy) {
    std::string trimmed = Trim(proxy);
    return trimmed.empty() ? std::string() : "http://" + trimmed;
}

std::vector<std::string_view> http_internal::Lines(std::string_view block) {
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

namespace {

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

}  // namespace

// Stores "name=value; attributes" in the jar as if host had set it (Domain, Path, Expires,
// Max-Age and Secure honoured), for answers that the jar did not see itself.
void http_internal::StoreInJar(const std::string& host, std::string_view name, std::string_view data) {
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
    PooledHandle handle;
    if (!handle.Get()) return;
    curl_easy_setopt(handle.Get(), CURLOPT_COOKIELIST, line.c_str());
}

namespace {

// Copies the reason of the outcome into the record.
void Report(HttpExchange& x, const Outcome& outcome) {
    x.CurlCode = outcome.CurlCode;
    x.CurlError = outcome.CurlError;
    x.Status = outcome.Status;
}

void ClearOutputs(HttpExchange& x) {
    x.Ok = false;
    x.ResponseBody.clear();
    x.ReturnedCookies.clear();
    x.ResponseHeaders.clear();
    x.CurlCode = 0;
    x.CurlError.clear();
    x.Status = 0;
}

// Fills the record from a finished plan and returns the body.
std::string Finish(HttpExchange& x, Outcome outcome) {
    Report(x, outcome);
    if (!outcome.Completed) return {};
    x.Ok = true;
    x.ResponseBody = std::move(outcome.Body);
    if (x.WantCookies) x.ReturnedCookies = CookiePairs(outcome.HeaderBlock);
    if (x.WantHeaders) x.ResponseHeaders = outcome.HeaderBlock;
    // With UseJar the jar was in play for this answer and took its cookies for this host.
    return x.ResponseBody;
}

// The plan's URL, agent, proxy, user and time-out from the record.
void PlanTarget(Plan& plan, const HttpExchange& x) {
    std::string_view rest = x.Url;
    if (StartsWithNoCase(rest, "http://")) rest.remove_prefix(7);
    plan.Url = CurlUrl("http://", rest, 80);
    plan.Agent = kAgent;
    plan.Proxy = ProxyAddress(x.Proxy);
    if (!Trim(x.User).empty()) {
        plan.User = x.User;
        plan.Password = Trim(x.Password).empty() ? "" : x.Password;
    }
    plan.TimeoutMs = 1000L * (x.TimeoutSeconds > 0 ? x.TimeoutSeconds : 90);
}

std::string RunExchange(HttpExchange& x, bool multipart, const std::string* bytes, const std::string& boundary) {
    ClearOutputs(x);

    Plan plan;
    if (multipart) {
        plan.Post = true;
        plan.Body = *bytes;
    } else if (x.Method.empty() || EqualsNoCase(x.Method, "GET")) {
        plan.Post = false;
    } else if (EqualsNoCase(x.Method, "POST")) {
        plan.Post = true;
        plan.Body = x.Body;
    } else {
        x.CurlError = "unknown method";
        LogWarning("http", "request with the unknown method " + x.Method + " to " + RedactedUrl(x.Url) + " not sent");
        return {};  // an unknown method gives the failure result
    }
    PlanTarget(plan, x);

    // Only the caller's lines can hold a header already (the defaults added here never do,
    // and the Referer line carries an address that must not count as one).
    const std::string& own = x.ExtraHeaders;
    const bool ownLines = !own.empty();
    auto has = [&](const char* name) { return ownLines && FindNoCase(own, name) != std::string::npos; };
    std::string text;
    text.reserve(own.size() + x.Url.size() + x.CookieText.size() + 512);
    text += own;
    if (!has("Accept: ")) text += kAccept;
    if (!has("Referer: ")) text.append("Referer: ").append(x.Url).append("\r\n");
    if (!has("Accept-Language: ")) text += kAcceptLanguage;
    bool hasCookieText = !Trim(x.CookieText).empty();
    if (hasCookieText && x.UseJar) {
        plan.MergedCookie = x.CookieText;  // one Cookie line holding the jar's and the caller's
    } else if (hasCookieText) {
        plan.UseJar = false;
        text += "Cookie: " + x.CookieText + "\r\n";
    }
    if (plan.Post && !plan.Body.empty()) {
        if (!has("Content-Type: "))
            text += multipart ? "Content-Type: multipart/form-data;boundary=" + boundary + "\r\n"
                              : std::string("Content-Type: application/x-www-form-urlencoded\r\n");
        text += "Content-Length: " + std::to_string(plan.Body.size()) + "\r\n";
    }
    plan.HeaderText = std::move(text);
    return Finish(x, Run(plan));
}

}  // namespace

void PrepareHttp() {
    PooledHandle first;  // made now, it waits in the pool for the first exchange
}

std::string Exchange(HttpExchange& exchange) { return RunExchange(exchange, false, nullptr, {}); }

std::string ExchangeMultipart(HttpExchange& exchange, const std::string& body, const std::string& boundary) {
    return RunExchange(exchange, true, &body, boundary);
}

std::string PlainGet(HttpExchange& exchange) {
    ClearOutputs(exchange);
    Plan plan;
    PlanTarget(plan, exchange);
    plan.Http10 = true;
    plan.HeaderText = "Accept: */*\r\n";
    return Finish(exchange, Run(plan));
}

void ResolveHostTo(const std::string& host, int port, const std::string& address) {
    Resolves& resolves = TheResolves();
    std::string key = host + ":" + std::to_string(port);
    std::lock_guard lock(resolves.mutex);
    if (address.empty()) resolves.entries[key] = "-" + key;
    else resolves.entries[key] = key + ":" + address;
}

void ClearCookieJar() {
    PooledHandle handle;
    if (!handle.Get()) return;
    curl_easy_setopt(handle.Get(), CURLOPT_COOKIELIST, "ALL");
}

}  // namespace lanxi

/*
 * Builds one HTTP request for a web page from a PageRequest, runs it through the shared HTTP layer
 * and returns the body, converted if asked. The caller's extra header text is completed with
 * default Accept, Referer and Accept-Language lines and, for a non-empty post, form content
 * headers. Set-Cookie lines of the answer are gathered as "name=value;" pairs, and put into the
 * jar by hand when the caller's cookie text kept it out. The output fields are cleared first, so a
 * failed fetch leaves them empty.
 */
#include "foundation/page_fetch.h"

#include "foundation/charsets.h"
#include "foundation/gbk_check.h"
#include "foundation/http_internal.h"
#include "foundation/text.h"

namespace lanxi {

using namespace http_internal;

namespace {

const char* const kPageAgent =
    "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; "
    ".NET CLR 3.5.21022)";
const char* const kPageAccept =
    "Accept: image/gif, image/bmp, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*\r\n";
const char* const kAcceptLanguage = "Accept-Language: zh-cn\r\n";
const char* const kPageTimeoutText =
    "超时返回，指定网站不能访问，或者你的网络出现问题，你可以把参数中的＂超时返回＂的值设置长一些。";

}  // namespace

std::string FetchPage(PageRequest& request) {
    request.ResponseHeaders.clear();
    request.ReturnedCookies.clear();

    std::string address = request.Address;
    if (!StartsWithNoCase(address, "http://") && !StartsWithNoCase(address, "https://")) address = "http://" + address;
    bool https = StartsWithNoCase(address, "https://");

    Plan plan;
    plan.Url =
        CurlUrl(https ? "https://" : "http://", std::string_view(address).substr(https ? 8 : 7), https ? 443 : 80);
    plan.Post = request.Post;
    if (request.Post) plan.Body = request.Body;
    plan.Proxy = ProxyAddress(request.Proxy);
    plan.FollowRedirects = request.AllowRedirects;
    // Zero or a negative count means 60 seconds: 5 gives 5000 ms, 0 gives 60000 ms.
    plan.TimeoutMs = 1000L * (request.TimeoutSeconds > 0 ? request.TimeoutSeconds : 60);
    std::string agent = Trim(TextBetween(request.ExtraHeaders, "User-Agent:", "\r\n"));
    plan.Agent = agent.empty() ? kPageAgent : agent.c_str();

    std::string text = request.ExtraHeaders;
    bool noReferer = false;
    // Every copy of the nine-byte marker is taken out; this has to happen before the Referer test
    // below, which the marker would otherwise satisfy.
    for (std::size_t at; (at = FindNoCase(text, "RefererNo")) != std::string::npos;) {
        text.erase(at, 9);
        noReferer = true;
    }
    // Tested before Accept-Language is appended, since that line would also match "Accept".
    if (FindNoCase(text, "Accept") == std::string::npos) text += kPageAccept;
    if (!noReferer && FindNoCase(text, "Referer") == std::string::npos) text += "Referer: " + address + "\r\n";
    if (FindNoCase(text, "Accept-Language") == std::string::npos) text += kAcceptLanguage;
    if (plan.Post && !plan.Body.empty()) {
        if (FindNoCase(text, "Content-Type") == std::string::npos)
            text += "Content-Type: application/x-www-form-urlencoded\r\n";
        if (FindNoCase(text, "Content-Length") == std::string::npos)
            text += "Content-Length: " + std::to_string(plan.Body.size()) + "\r\n";
    }
    // Cookie text from the caller replaces the jar for this request.
    if (!Trim(request.CookieText).empty()) {
        plan.UseJar = false;
        text += "Cookie: " + request.CookieText + "\r\n\r\n";
    }
    plan.HeaderText = text;

    Outcome outcome = Run(plan);
    // On time-out the fixed text is the result; any other failure gives an empty string.
    if (outcome.TimedOut) return kPageTimeoutText;
    if (!outcome.Completed) return {};

    std::string cookies;
    for (std::string_view line : Lines(outcome.HeaderBlock)) {
        if (FindNoCase(line, "Set-Cookie: ") == std::string_view::npos || line.size() < 12) continue;
        std::string_view cookie = line.substr(12);
        std::size_t semicolon = cookie.find(';');
        // A Set-Cookie value with no ';' adds nothing to the returned cookie text.
        if (semicolon != std::string_view::npos) cookies.append(cookie.substr(0, semicolon)).append(";");
        // The jar saw this answer unless the caller's cookie text kept it out.
        if (!plan.UseJar) {
            std::size_t equals = cookie.find('=');
            if (equals != std::string_view::npos)
                StoreInJar(HostOf(plan.Url), cookie.substr(0, equals), cookie.substr(equals + 1));
        }
    }
    if (request.WantHeaders) request.ResponseHeaders = outcome.HeaderBlock;
    if (request.WantCookies) request.ReturnedCookies = cookies;

    // Conversion happens after headers and cookies are taken, so only the body is converted.
    switch (request.BodyConversion) {
    case 1:
        return Utf8ToGbk(outcome.Body);
    case 2:
        return TraditionalToSimplified(outcome.Body);
    default:
        return std::move(outcome.Body);
    }
}

}  // namespace lanxi

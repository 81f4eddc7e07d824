#include "login/web_login.h"

#include <climits>

#include <openssl/crypto.h>

#include "foundation/charsets.h"
#include "foundation/http.h"
#include "foundation/text.h"
#include "foundation/values.h"
#include "login/channel_session.h"
#include "login/digest.h"

namespace lanxi {
namespace {

constexpr int kCheckRounds = 20;

// Values that are not plain words are percent-encoded so that a typed code cannot break
// the query; letters, digits and the marks the server's own codes use pass as they are.
std::string EncodeQueryValue(std::string_view value) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     std::string_view("-_.~!*'()").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

// The code as the platform's text-to-integer reads it (leading blanks, a sign, digits);
// nullopt when there are no digits at all, which is no code.
std::optional<long> ReadCode(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value > (LONG_MAX - 9) / 10 ? LONG_MAX : value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

std::string Get(const LoginContext& context, const std::string& url, bool wantCookies,
                std::string* cookies = nullptr, const std::string& extraHeaders = {}) {
    HttpExchange exchange;
    exchange.Url = url;
    exchange.WantCookies = wantCookies;
    exchange.ExtraHeaders = extraHeaders;
    exchange.TimeoutSeconds = context.TimeoutSeconds;
    std::string body = Exchange(exchange);
    if (cookies) *cookies = exchange.ReturnedCookies;
    return body;
}

}  // namespace

std::string LoginResultText(std::string_view codeText) {
    std::optional<long> code = ReadCode(codeText);
    if (!code) return "未知错误！";
    switch (*code) {
    case 0: return "";
    case 1: case 5: case 7: return "系统繁忙，请稍后再试！";
    case 2: return "已经过期的QQ号！";
    case 3: return "密码错误！";
    case 4: return "验证码错误！";
    case 6: return "密码错误，如果你刚才修改过密码，请稍后再登录！";
    case 8: case 16: return "您的IP错误次数太多，请稍后再试！";
    case 9: case 10: case 11: return "QQ号输入错误！";
    case 12: return "QQ号已过期！";
    default: return "未知错误！";
    }
}

std::string LoginRequestUrl(const Endpoints& endpoints, std::string_view account, std::string_view digest,
                            std::string_view code) {
    std::string proxyPage = "http://" + endpoints.WebClient + "/loginproxy.html?login2qq=1&webqq_type=10";
    std::string url = Endpoints::Base(endpoints.Login) + "/login?u=" + EncodeQueryValue(account);
    url += "&p=";
    url += digest;
    url += "&verifycode=" + EncodeQueryValue(code);
    url += "&webqq_type=10&remember_uin=1&login2qq=1&aid=1003903&u1=";
    url += EncodeQueryValue(proxyPage);
    url += "&h=1&ptredirect=0&ptlang=2052&from_ui=1&pttype=1&dumy=&fp=loginerroralert&action=2-6-7203"
           "&mibao_css=m_webqq&t=1&g=1";
    return url;
}

std::optional<std::string> ReadCheckAnswer(std::string_view body) {
    // ptui_checkVC('C','VALUE'…): C is byte 15; VALUE is the second quoted argument (the
    // answer may carry further arguments after it).
    std::string value = TextBetween(body, "','", "'");
    if (body.size() >= 15 && body[14] == '0') return value;
    if (value.size() >= 5) return value;
    return std::nullopt;
}

std::string LoginAnswerFailure(std::string_view body) {
    return LoginResultText(TextBetween(Utf8ToGbk(body), "ptuiCB('", "'"));
}

std::string PtwebqqFromCookies(std::string_view cookieText) {
    std::string value = TextAfter(cookieText, "ptwebqq=");
    // The value runs to the end only while ptwebqq is the last cookie; stop at the next one.
    if (auto end = value.find(';'); end != std::string::npos) value.resize(end);
    return value;
}

AccountCheck CheckAccount(const LoginContext& context, const std::string& account) {
    auto answered = [](std::string value) {
        AccountCheck::Kind kind = value.size() < 5 ? AccountCheck::VerifyCode : AccountCheck::CaptchaToken;
        return AccountCheck{kind, std::move(value)};
    };
    for (int round = 0; round < kCheckRounds; ++round) {
        std::string body = Get(context,
                               Endpoints::Base(context.Hosts.Login) + "/check?uin=" + EncodeQueryValue(account) +
                                   "&appid=1003903&r=0." + RandomDigits(16),
                               false);
        if (std::optional<std::string> value = ReadCheckAnswer(body)) return answered(std::move(*value));
    }
    return {AccountCheck::Unanswered, "error"};
}

std::string CaptchaPicture(const LoginContext& context, const std::string& account, const std::string& token) {
    HttpExchange exchange;
    exchange.Url = Endpoints::Base(context.Hosts.Captcha) + "/getimage?aid=1003903&r=0." + RandomDigits(16) +
                   "&uin=" + EncodeQueryValue(account) + "&vc_type=" + EncodeQueryValue(token);
    exchange.TimeoutSeconds = context.TimeoutSeconds;
    return PlainGet(exchange);
}

LoginOutcome WebLogin(const LoginContext& context, const std::string& passwordKey, const std::string& code,
                      Status status) {
    context.Ui.Busy();
    std::string account = context.Session.Copy().Account;
    std::string cookies;
    std::string body =
        Get(context, LoginRequestUrl(context.Hosts, account, DigestWithKey(passwordKey, code), code), true, &cookies);
    context.Ui.Idle();

    std::string failure = LoginAnswerFailure(body);
    if (!failure.empty()) {
        context.Ui.ShowMessage(failure, "");
        // No answer at all is no refusal: a service manager may try again later.
        return body.empty() ? LoginOutcome::Unreachable : LoginOutcome::Failed;
    }
    context.Ui.Busy();
    std::string ptwebqq = PtwebqqFromCookies(cookies);
    context.Session.Update([&](SessionTexts& t) { t.Ptwebqq = ptwebqq; });
    if (!ChannelLogin(context.Session, context.Hosts, status, context.TimeoutSeconds)) {
        // Signed in at the login server but no channel session: nothing would work.
        context.Ui.Idle();
        context.Ui.ShowMessage("未知错误！", "");
        return LoginOutcome::Failed;
    }
    return LoginOutcome::SignedIn;
}

LoginOutcome BeginLogin(const LoginContext& context, const AccountCheck& check,
                        const std::string& passwordKey, Status status) {
    std::string clientId = NewClientId();
    const std::string& checkResult = check.value;
    context.Session.Update([&](SessionTexts& t) {
        t.ClientId = clientId;
        t.CheckResult = checkResult;
    });
    if (check.kind == AccountCheck::VerifyCode)
        return WebLogin(context, passwordKey, checkResult, status);

    // A token, or a check that never answered: the person reads a captcha.
    context.Ui.Idle();
    std::string account = context.Session.Copy().Account;
    std::string picture = CaptchaPicture(context, account, checkResult);
    if (picture.empty()) {
        // No picture came back (the service is unreachable): there is no code to ask for.
        context.Ui.ShowMessage("未知错误！", "");
        return LoginOutcome::Unreachable;
    }
    std::optional<std::string> code = context.Ui.AskCaptchaWithRefresh(
        picture, [&] { return CaptchaPicture(context, account, checkResult); });
    if (!code) return LoginOutcome::CaptchaClosed;
    return WebLogin(context, passwordKey, *code, status);
}

LoginOutcome SignIn(const LoginContext& context, std::string account, std::string password, Status status) {
    account = Trim(account);
    std::string trimmed = Trim(password);
    OPENSSL_cleanse(password.data(), password.size());
    context.Session.Update([&](SessionTexts& t) { t.Account = account; });
    context.Session.loggedIn = false;  // set again only by this attempt's channel login
    // From here on only the key is kept; the password is not needed for the digest.
    std::string key = PasswordKey(account, trimmed);
    OPENSSL_cleanse(trimmed.data(), trimmed.size());

    context.Ui.Busy();
    return BeginLogin(context, CheckAccount(context, account), key, status);
}

}  // namespace lanxi

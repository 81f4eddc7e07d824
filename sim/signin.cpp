// Sign-in: the check, the captcha picture and the password login.

#include "sim/answers.h"
#include "sim/picture.h"

namespace lanxi::sim {

namespace {

// ASCII letters only; other bytes, such as UTF-8 text, pass through unchanged.
std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The registrable parent of the host the client named ("ssl.login.example.com" gives
// "example.com"), so that the sign-in cookies reach the other roles; none for a bare name
// or an address.
std::string ParentDomain(const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    // A bracketed Host is an IPv6 address.
    if (!host.empty() && host[0] == '[') return "";
    // Drops the port; with no ':' find yields npos and the whole host is kept.
    host = host.substr(0, host.find(':'));
    if (host.find_first_not_of("0123456789.") == std::string::npos) return "";
    std::size_t last = host.rfind('.');
    // Also guards the search below: last - 1 with last at 0 would wrap around.
    if (last == std::string::npos || last == 0) return "";
    std::size_t second = host.rfind('.', last - 1);
    // A two-label name such as "example.com" has no second dot and gets none.
    if (second == std::string::npos) return "";
    return host.substr(second + 1);
}

std::string CookieLine(const std::string& name, const std::string& value, const std::string& domain,
                       bool expired = false) {
    std::string line = name + "=" + value + ";";
    if (expired) line += " EXPIRES=Fri, 02-Jan-1970 00:00:00 GMT;";
    line += " PATH=/;";
    if (!domain.empty()) line += " DOMAIN=" + domain + ";";
    return line;
}
// Codes 8 and 16, and 9 to 11, share a message; any code not listed, including a forced one, gets
// the default.
const char* LoginMessage(int code) {
    switch (code) {
        case 1: return "登录失败，请稍后再试。(10000)";
        case 2: return "您的号码已经过期。";
        case 3: return "您输入的帐号或密码不正确，请重新输入。";
        case 4: return "您输入的验证码不正确，请重新输入。";
        case 5: return "校验失败，请稍后再试。";
        case 6: return "密码错误，如果您刚修改过密码，请稍后再登录。";
        case 7: return "很遗憾，网络连接出现异常，请您稍后再试。(933238208)";
        case 8:
        case 16: return "您的IP输入错误次数过多，请稍后再试。";
        case 9:
        case 10:
        case 11: return "您输入的帐号有误。";
        case 12: return "您的号码已过期。";
        case 24: return "很遗憾，网络连接出现异常，请您检查是否禁用cookies。(3972006392)";
        case 71: return "您的帐号由于异常禁止登录，请联系客服。(2009081021)";
        default: return "登录失败。";
    }
}

std::string LoginFailure(int code, const std::string& account) {
    // LoginFailure(4, "123") gives "ptuiCB('4','0','','0','" + LoginMessage(4) + "', '123');\r\n".
    return "ptuiCB('" + std::to_string(code) + "','0','','0','" + LoginMessage(code) + "', '" + account + "');\r\n";
}

}  // namespace

Answer Server::Impl::Check(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "uin");
    std::string domain = ParentDomain(req);
    // These three cookies come with every check answer, including the one for a malformed uin.
    std::vector<std::string> cookies = {CookieLine("confirmuin", "0", domain),
                                        CookieLine("ptvfsession", RandomHex(96), domain),
                                        CookieLine("ptisp", "ctc", domain)};
    // A uin that is not digits gets a captcha demand with no token.
    if (!IsDigits(account)) return Script("ptui_checkVC('1','');\r\n", cookies);
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (state && state->info.captcha) {
        // A new token on each check, and '1' tells the client to fetch a picture.
        state->checkToken = RandomHex(48);
        return Script("ptui_checkVC('1','" + state->checkToken + "');\r\n", cookies);
    }
    // Appended rather than "!" + ...: GCC 12 warns falsely (-Wrestrict) on that form at -O3.
    std::string code = "!";
    code += RandomFrom(kCaptchaAlphabet, 3);
    // Stored only for a known account, replacing the previous code; an unknown account still gets
    // a code, and Login answers it with 3.
    if (state) state->verifyCode = code;
    return Script("ptui_checkVC('0','" + code + "');\r\n", cookies);
}

Answer Server::Impl::GetImage(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "uin");
    // Code and session are made even for an unknown account, which gets a picture with nothing
    // stored.
    std::string code = RandomFrom(kCaptchaAlphabet, 4);
    std::string session = RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 80);
    {
        std::lock_guard guard(lock);
        AccountState* state = world.Account(account);
        if (state) {
            // Each fetch replaces the previous code and session, so only the latest picture's code
            // is accepted.
            state->captchaCode = code;
            state->verifySession = session;
        }
    }
    Answer a;
    a.contentType = "image/png";
    a.body = CaptchaPng(code);
    a.cookies = {CookieLine("verifysession", session, ParentDomain(req))};
    return a;
}

Answer Server::Impl::Login(const httplib::Request& req) {
    auto query = QueryOf(req);
    std::string account = Param(query, "u");
    std::string digest = Param(query, "p");
    std::string code = Param(query, "verifycode");
    // Missing or malformed parameters fail with code 7 before the lock is taken.
    if (!IsDigits(account) || digest.empty() || Param(query, "aid") != "1003903") {
        return Script(LoginFailure(7, account));
    }
    auto cookies = CookiesOf(req);
    std::lock_guard guard(lock);
    AccountState* state = world.Account(account);
    if (!state) return Script(LoginFailure(3, account));
    // A forced code wins before any check, even with the right password.
    if (state->forcedCode != 0) return Script(LoginFailure(state->forcedCode, account));
    if (state->info.captcha) {
        // The typed code belongs to the picture that set this verifysession cookie.
        if (state->captchaCode.empty() || cookies["verifysession"] != state->verifySession ||
            Upper(code) != state->captchaCode) {
            return Script(LoginFailure(4, account));
        }
    } else if (state->verifyCode.empty() || Upper(code) != Upper(state->verifyCode)) {
        return Script(LoginFailure(4, account));
    }
    // The digest is computed with the code exactly as typed, not uppercased.
    if (digest != PasswordDigest(account, state->info.password, code)) return Script(LoginFailure(3, account));

    // Codes are cleared only on success, so each works for one login; a failed attempt returns
    // earlier and leaves them for a retry.
    state->captchaCode.clear();
    state->verifyCode.clear();
    // Every successful login issues a new ptwebqq and skey; Session reports this ptwebqq.
    state->ptwebqq = RandomHex(64);
    state->skey = "@" + RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 9);
    std::string domain = ParentDomain(req);
    // "o0" + account: account 123 gives "o0123".
    std::string o = "o0" + account;
    // The order of the real answer, ptwebqq last; the empty expired ones are part of it too.
    std::vector<std::string> lines = {
        CookieLine("pt2gguin", o, domain),
        CookieLine("uin", o, domain),
        CookieLine("skey", state->skey, domain),
        CookieLine("ETK", "", domain),
        CookieLine("superuin", o, domain),
        CookieLine("superkey", RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-*", 44), domain),
        CookieLine("supertoken", std::to_string(RandomBetween(100000000, 999999999)), domain),
        CookieLine("ptisp", "ctc", domain),
        CookieLine("RK", RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+", 10), domain),
        CookieLine("ptuserinfo", RandomHex(12), domain),
        CookieLine("ptcz", RandomHex(64), domain),
        CookieLine("airkey", "", domain, true),
        CookieLine("ptwebqq", state->ptwebqq, domain),
    };
    // The redirect is built from the Host the client used, so it leads back to this same server.
    std::string host = req.get_header_value("Host");
    std::string body = "ptuiCB('0','0','http://" + host + "/check_sig?pttype=1&uin=" + account +
                       "&service=login&nodirect=0&ptsig=" + RandomFrom("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-", 44) +
                       "&s_url=http%3A%2F%2F" + host + "%2Floginproxy.html%3Flogin2qq%3D1%26webqq_type%3D10&f_url=&ptlang=2052"
                       "&ptredirect=100&aid=1003903&daid=164&j_later=0&low_login_hour=0&regmaster=0&pt_login_type=1"
                       "&pt_aid=0&pt_aaid=0&pt_light=0','0','登录成功！', '" + state->info.nick + "');\r\n";
    return Script(body, lines);
}

}  // namespace lanxi::sim

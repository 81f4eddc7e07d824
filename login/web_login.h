#pragma once
// Signing an account in at the login server: the account check, the captcha when the
// server asks for one, the password digest and the login request, then the channel session.
//
// A front end signs in with one call:
//
//     lanxi::LoginContext context{session, endpoints, screen};
//     if (lanxi::SignIn(context, account, password, lanxi::Status::Online) == lanxi::LoginOutcome::SignedIn) ...
//
// Every failure has already been shown (one message box) when SignIn returns; the front end
// may simply offer another attempt. The screen sees Busy/Idle around the waits and is asked
// for a captcha code with the picture. Everything blocks the calling thread.

#include <optional>
#include <string>
#include <string_view>

#include "foundation/endpoints.h"
#include "foundation/screen.h"
#include "login/session.h"

namespace lanxi {

struct LoginContext {
    WebSession& Session;
    const Endpoints& Hosts;
    Screen& Ui;
    int TimeoutSeconds = 0;  // per exchange; 0: the exchange default of 90 s
};

enum class LoginOutcome {
    SignedIn,       // loggedIn is set, vfwebqq and psessionid are stored
    Failed,         // the reason has been shown; try again at will
    Unreachable,    // as Failed, but the login service never answered: nothing refused the account
    CaptchaClosed,  // the person closed the captcha window instead of typing a code
};

// The message for a login result code: "" for 0, the table's text otherwise. `codeText` is
// the first argument of the answer; one without leading digits (or empty) is "未知错误！".
std::string LoginResultText(std::string_view codeText);

// The full address of the login request; `code` goes in as typed, `digest` is PasswordDigest.
std::string LoginRequestUrl(const Endpoints& endpoints, std::string_view account, std::string_view digest,
                            std::string_view code);

// The check answer's verdict: the verify code (at most 4 bytes) or captcha token (5 bytes or
// more) to go on with, or nullopt when the answer is unusable and the check is asked again.
std::optional<std::string> ReadCheckAnswer(std::string_view body);

// The failure message of a login answer as it came (UTF-8); "" when the login succeeded.
std::string LoginAnswerFailure(std::string_view body);

// ptwebqq out of the login answer's cookie text ("a=1; ptwebqq=…; b=2").
std::string PtwebqqFromCookies(std::string_view cookieText);

// What the login server said about the account before the login.
struct AccountCheck {
    enum Kind {
        VerifyCode,    // at most 4 bytes: logged in with at once
        CaptchaToken,  // 5 bytes or more: the captcha is asked for with it
        Unanswered,    // 20 unusable answers: the captcha all the same, with the token "error"
    } kind = Unanswered;
    std::string value;  // the code or the token as it goes to the servers

    bool operator==(const AccountCheck&) const = default;
};

// Asks the login server whether the account needs a captcha.
AccountCheck CheckAccount(const LoginContext& context, const std::string& account);

// A new captcha picture (image bytes) for the account and token; empty when none came.
std::string CaptchaPicture(const LoginContext& context, const std::string& account, const std::string& token);

// Sends the login request for the account in the session with the code, shows a failure,
// and on success stores ptwebqq and opens the channel session with the status index.
// `passwordKey` is PasswordKey(account, password). Never CaptchaClosed.
LoginOutcome WebLogin(const LoginContext& context, const std::string& passwordKey, const std::string& code,
                      Status status);

// Starts an attempt with a check result: a new client id, then the login with the verify
// code, or the captcha (asked of the screen) and the login with the typed code.
LoginOutcome BeginLogin(const LoginContext& context, const AccountCheck& check,
                        const std::string& passwordKey, Status status);

// The whole sign-in as the login button runs it: trims both texts, stores the account,
// checks the account and logs in. What is remembered, and when, is the caller's policy.
LoginOutcome SignIn(const LoginContext& context, std::string account, std::string password, Status status);

}  // namespace lanxi

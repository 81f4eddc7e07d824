#pragma once
// The screen of the terminal robot: message boxes and inbox rows become lines of UTF-8 on
// standard output, a captcha becomes a picture file in the working directory and one
// typed line. Lists, captions and the busy display have nothing to show here.

#include <cstdio>
#include <istream>
#include <mutex>
#include <string>

#include "foundation/screen.h"

namespace lanxi {

class TerminalScreen : public Screen {
public:
    // `in` gives the captcha code; `out` takes every printed line.
    TerminalScreen(std::istream& in, std::FILE* out, std::string captchaFolder = ".");

    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskOkCancel(const std::string& text, const std::string& caption) override;
    void Busy() override {}
    void Idle() override {}
    std::optional<std::string> AskCaptcha(const std::string& pictureBytes) override;
    void AddInboxRow(const std::string& label, const std::string& time, const std::string& line) override;
    bool InboxVisible() override { return false; }
    void SetBoxCaption(const std::string&) override {}
    void SetListRows(ContactList, int) override {}
    void SetListCell(ContactList, int, int, const std::string&) override {}
    void ShowStatus(Status) override {}
    // One line when the service stops answering and one when it answers again.
    void ShowSessionState(bool answering, const std::string& text) override;
    // The page's text is outside text: it never starts a line of its own.
    void ShowLatestVersion(const std::string& version) override { PrintRow("最新版本：" + version); }

    // Prints one GBK text as UTF-8 lines; CR LF inside it becomes a line break, any other
    // control character a visible stand-in.
    void PrintLine(const std::string& gbkText);
    // Prints outside text as exactly one line: every control character, CR LF included,
    // becomes the stand-in, as in an inbox row.
    void PrintRow(const std::string& gbkText);

private:
    void Print(const std::string& utf8Line);
    std::optional<std::string> ReadCode();

    std::istream& m_in;
    std::FILE* m_out;
    std::string m_captchaFolder;
    std::mutex m_outMutex;  // whole lines from the polling thread and the workers never mix
};

// "captcha.png", "captcha.jpg" or "captcha.gif" by the picture's first bytes; a picture
// of no known kind is named as the service's usual JPEG.
std::string CaptchaFileName(const std::string& pictureBytes);

}  // namespace lanxi

#include "cli/terminal_screen.h"

#include <filesystem>

#include "foundation/charsets.h"
#include "foundation/files.h"
#include "foundation/text.h"

namespace lanxi {

namespace {

// What stands for a control character: visible, and no command to the terminal.
constexpr std::string_view kStandIn = "\xEF\xBF\xBD";  // U+FFFD

// UTF-8 for the terminal. Chat text can hold any control character (ESC sequences would
// retitle or clear the terminal, a line break would forge a row): C0 and C1 controls but
// TAB, and DEL, become the stand-in. With `lineBreaks`, CR LF is kept as one line break
// (texts of the robot's own); otherwise a row stays one line.
std::string ForTerminal(const std::string& gbkText, bool lineBreaks) {
    std::string text = GbkToUtf8(gbkText);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (lineBreaks && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += '\n';
            ++i;
        } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
            out += kStandIn;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            out += kStandIn;  // U+0080..U+009F
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace

std::string CaptchaFileName(const std::string& bytes) {
    if (bytes.rfind("\x89PNG", 0) == 0) return "captcha.png";
    if (bytes.rfind("GIF8", 0) == 0) return "captcha.gif";
    return "captcha.jpg";
}

TerminalScreen::TerminalScreen(std::istream& in, std::FILE* out, std::string captchaFolder)
    : m_in(in), m_out(out), m_captchaFolder(std::move(captchaFolder)) {}

void TerminalScreen::PrintLine(const std::string& gbkText) { Print(ForTerminal(gbkText, true)); }

void TerminalScreen::PrintRow(const std::string& gbkText) { Print(ForTerminal(gbkText, false)); }

void TerminalScreen::Print(const std::string& line) {
    std::lock_guard lock(m_outMutex);
    std::fwrite(line.data(), 1, line.size(), m_out);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

void TerminalScreen::ShowMessage(const std::string& text, const std::string&) { PrintLine(text); }

bool TerminalScreen::AskOkCancel(const std::string& text, const std::string&) {
    // Nobody answers questions here: the text is shown and the answer is Cancel.
    PrintLine(text);
    return false;
}

std::optional<std::string> TerminalScreen::AskCaptcha(const std::string& pictureBytes) {
    namespace fs = std::filesystem;
    if (pictureBytes.empty()) {
        // Nothing to save: the server sent no picture (or could not be reached).
        PrintLine("未取得验证码图片");
        PrintLine("输入验证码：");
        return ReadCode();
    }
    std::string name = CaptchaFileName(pictureBytes);
    std::error_code ignored;
    // An older picture under another extension would be mistaken for this one.
    for (const char* old : {"captcha.png", "captcha.jpg", "captcha.gif"})
        if (name != old) fs::remove(fs::path(m_captchaFolder) / old, ignored);
    fs::path path = fs::path(m_captchaFolder) / name;
    // The service's bytes replace whatever has the name, a link included, never what a
    // link points to.
    if (!ReplaceDiskFileAtomically(path.string(), pictureBytes).ok)
        PrintLine("无法保存验证码图片：" + Utf8ToGbk(path.string()));
    PrintLine(Utf8ToGbk(path.filename().string()));
    PrintLine("输入验证码：");
    return ReadCode();
}

std::optional<std::string> TerminalScreen::ReadCode() {
    std::string line;
    if (!std::getline(m_in, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Utf8ToGbk(Trim(line));
}

void TerminalScreen::AddInboxRow(const std::string& label, const std::string& time, const std::string& line) {
    PrintRow(label + "\t" + time + "\t" + line);
}

void TerminalScreen::ShowSessionState(bool, const std::string& text) { PrintLine(text); }

}  // namespace lanxi

#pragma once
// Value makers of the outgoing messages: the content pieces of a text, the UTF-8 percent
// form used in request bodies, the message id sequence and the random colour.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace lanxi {

// GBK text to UTF-8, then every byte but ASCII letters and digits as "%XX" (upper case).
std::string UrlEncodeUtf8(std::string_view gbkText);

// The message text as the pieces of a content array, still GBK and not percent-encoded:
// quoted text pieces and face pieces joined by ",", with "[zrname]", "[enter]", CR LF and
// "[bqN]" translated. The quotes travel inside a JSON string, hence the backslashes.
std::string BuildContentPieces(std::string_view text, std::string_view robotName);

// Message ids: the first is a random 1000..9999 followed by "0000", then +1 each time.
// Safe to call from several threads at once.
class MsgIdSequence {
public:
    std::string Next();

private:
    std::atomic<std::uint64_t> m_last{0};  // 0: nothing drawn yet
};

// The process-wide sequence every send draws from.
std::string NextMsgId();

// Six random hexadecimal digits, upper case.
std::string RandomColour();

}  // namespace lanxi

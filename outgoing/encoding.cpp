#include "outgoing/encoding.h"

#include <random>
#include <vector>

#include "foundation/text.h"

namespace lanxi {

namespace {

std::mt19937_64& Random() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

// Replaces every `from` that starts on a character boundary. With noCase, ASCII letters of
// the marker fold case. The search never matches the trail byte of a double-byte character
// (a GBK trail byte may be a backslash or a bracket).
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to, bool noCase) {
    return ReplaceText(text, from, to, noCase);
}

std::string FacePiece(int n) {
    return "[\\\"face\\\"," + std::to_string(n) + "]";
}

bool IsFacePiece(std::string_view part) {
    constexpr std::string_view head = "[\\\"face\\\",";
    if (part.size() <= head.size() + 1 || part.substr(0, head.size()) != head || part.back() != ']') return false;
    std::string_view digits = part.substr(head.size(), part.size() - head.size() - 1);
    if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 134;
}

// A marker that cannot occur in the text, so the face cuts can be found again.
std::string Separator(std::string_view text) {
    for (unsigned n = 0;; ++n) {
        std::string candidate = "\x01\x02" + std::to_string(n) + "\x02\x01";
        if (text.find(candidate) == std::string_view::npos) return candidate;
    }
}

}  // namespace

std::string UrlEncodeUtf8(std::string_view gbkText) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string utf8 = GbkToUtf8(gbkText);
    std::string out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string BuildContentPieces(std::string_view text, std::string_view robotName) {
    std::string s = ReplaceAll(text, "[zrname]", robotName, true);
    const std::string separator = Separator(s);
    s = ReplaceAll(s, "\\", "\\\\", false);
    s = ReplaceAll(s, "[enter]", "\\n", true);
    s = ReplaceAll(s, "\r\n", "\\n", false);
    s = ReplaceAll(s, "\\", "\\\\", false);
    s = ReplaceAll(s, "\"", "\\\\\\\"", false);
    // Increasing order, so "[bq1]" never eats the front of "[bq13]": the code ends in "]".
    for (int n = 1; n <= 134; ++n) {
        s = ReplaceAll(s, "[bq" + std::to_string(n) + "]", separator + FacePiece(n) + separator, true);
    }

    std::vector<std::string_view> parts;
    std::string_view rest = s;
    while (true) {
        std::size_t cut = rest.find(separator);
        std::string_view part = rest.substr(0, cut);
        if (!part.empty()) parts.push_back(part);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + separator.size());
    }

    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out += ',';
        if (IsFacePiece(part)) {
            out += part;
        } else {
            out += "\\\"";
            out += part;
            out += "\\\"";
        }
    }
    if (!parts.empty() && IsFacePiece(parts.back())) out += ",\\\"\\\"";
    return out;
}

std::string MsgIdSequence::Next() {
    std::uint64_t last = m_last.load();
    std::uint64_t next;
    do {
        if (last == 0) {
            std::uniform_int_distribution<std::uint64_t> draw(1000, 9999);
            next = draw(Random()) * 10000;
        } else {
            next = last + 1;
        }
    } while (!m_last.compare_exchange_weak(last, next));
    return std::to_string(next);
}

std::string NextMsgId() {
    static MsgIdSequence sequence;
    return sequence.Next();
}

std::string RandomColour() {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::uniform_int_distribution<int> draw(0, 15);
    std::string out(6, '0');
    for (char& c : out) c = kHex[draw(Random())];
    return out;
}

}  // namespace lanxi

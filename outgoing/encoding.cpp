#include "outgoing/encoding.h"

#include <random>
#include <vector>

#include "foundation/charsets.h"
#include "foundation/text.h"
#include "foundation/values.h"

namespace lanxi {

namespace {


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

// Every "[bqN]" (N from 1 to 134 without a leading zero, letters in any case) as its face
// piece between separators, in one pass over the character boundaries. The code ends in
// "]", so "[bq1]" never takes the front of "[bq13]".
std::string ReplaceFaceCodes(std::string_view text, const std::string& separator) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '[' && pos + 4 < text.size() && (text[pos + 1] | 0x20) == 'b' &&
            (text[pos + 2] | 0x20) == 'q' && text[pos + 3] != '0') {
            std::size_t end = pos + 3;
            int n = 0;
            while (end < text.size() && end < pos + 6 && text[end] >= '0' && text[end] <= '9')
                n = n * 10 + (text[end++] - '0');
            if (end > pos + 3 && end < text.size() && text[end] == ']' && n >= 1 && n <= 134) {
                out += separator;
                out += FacePiece(n);
                out += separator;
                pos = end + 1;
                continue;
            }
        }
        std::size_t length = GbkCharLength(text, pos);
        out.append(text.substr(pos, length));
        pos += length;
    }
    return out;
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
    s = ReplaceFaceCodes(s, separator);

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
            next = draw(RandomSource()) * 10000;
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
    for (char& c : out) c = kHex[draw(RandomSource())];
    return out;
}

}  // namespace lanxi

/*
 * Converts OneBot messages between their wire forms and the robot's GBK text. ReadMessage reads an
 * incoming message (a CQ string, one segment object or a segment array) into Segments, using
 * ParseCq and the CQ escape helpers for strings. SegmentsToRobotText then turns those segments
 * into an Outgoing: GBK text in the robot's own codes, or a single image. Segments the service
 * cannot carry are refused with a reason. For events, the robot's MessagePieces go the other way,
 * as a CQ string or a segment array.
 */
#include "onebot/message.h"

#include <cctype>

#include "foundation/charsets.h"
#include "foundation/text.h"

namespace lanxi::onebot {

namespace {

using json = nlohmann::json;

// UTF-8 to GBK, refusing what GBK cannot write rather than dropping it.
bool ToGbk(const std::string& utf8, std::string& gbk) {
    gbk = Utf8ToGbk(utf8);
    // The text is accepted only if the GBK result turns back into exactly the same UTF-8, so a
    // character GBK cannot write fails the call instead of being lost silently.
    return GbkToUtf8(gbk) == utf8;
}

// Only the text side is lowered, so the prefix must be written in lower case. Running past the end
// of the text is a mismatch: "[BQ" matches "[bq", but "[b" at the end does not.
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* prefix) {
    for (std::size_t i = 0; prefix[i]; ++i) {
        if (at + i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    }
    return true;
}

// A text the robot's encoder would read as one of its own codes.
bool HasRobotCode(const std::string& gbk) {
    // The loop steps by whole GBK characters, so a '[' byte that is the second half of a two-byte
    // character is not taken for a bracket.
    for (std::size_t i = 0; i < gbk.size(); i += GbkCharLength(gbk, i)) {
        if (gbk[i] != '[') continue;
        // "[bq" matches with anything after it, so both "[bq5]" and "[bqx" count as robot codes.
        if (StartsWithNoCase(gbk, i, "[bq") || StartsWithNoCase(gbk, i, "[enter]") ||
            StartsWithNoCase(gbk, i, "[zrname]"))
            return true;
    }
    return false;
}

bool IsPictureTag(const std::string& text) {
    // Six characters is the shortest tag: "[pic", one digit and "]". Every byte between index 4
    // and the final bracket must be a digit, so "[PIC12]" passes while "[pic]" and "[pic1a]" fail.
    if (text.size() < 6 || !StartsWithNoCase(text, 0, "[pic") || text.back() != ']') return false;
    for (std::size_t i = 4; i + 1 < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Line breaks become the robot's line-break code; a lone CR or LF would otherwise reach the
// wire as a raw control character.
std::string WithLineBreaks(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair makes a single break, so "a\r\nb" becomes "a[enter]b" and not two breaks.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "[enter]";
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += "[enter]";
        } else {
            out += text[i];
        }
    }
    return out;
}

// Integers come out in decimal, booleans as true or false, and null as "". Floats, arrays and
// objects fall back to their JSON dump, so 1.5 gives "1.5".
std::string ValueText(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_null()) return {};
    return value.dump();
}

bool ReadSegment(const json& item, Segment& segment, std::string& why) {
    // A segment needs only a string type. When data is missing or is not an object, the segment
    // keeps an empty data list.
    if (!item.is_object() || !item.contains("type") || !item["type"].is_string()) {
        why = "消息段缺少 type";
        return false;
    }
    segment.type = item["type"].get<std::string>();
    if (item.contains("data") && item["data"].is_object())
        for (auto& [key, value] : item["data"].items()) segment.data.emplace_back(key, ValueText(value));
    return true;
}

}  // namespace

std::string Segment::Get(const std::string& key) const {
    // The first pair with the key wins, and a missing key gives the same "" as an empty value.
    for (const auto& [k, v] : data)
        if (k == key) return v;
    return {};
}

// '&' is escaped along with the brackets so that literal "&#91;" text survives UnescapeCq. Commas
// are escaped only inside values, where they separate the parameters.
std::string EscapeCq(const std::string& text, bool inValue) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '[':
            out += "&#91;";
            break;
        case ']':
            out += "&#93;";
            break;
        case ',':
            if (inValue) out += "&#44;";
            else out += c;
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeCq(const std::string& text) {
    std::string out;
    // One left-to-right pass over the four escapes, so "&amp;#91;" gives "&#91;" and not "[".
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 5, "&#91;") == 0) {
            out += '[';
            i += 5;
        } else if (text.compare(i, 5, "&#93;") == 0) {
            out += ']';
            i += 5;
        } else if (text.compare(i, 5, "&#44;") == 0) {
            out += ',';
            i += 5;
        } else if (text.compare(i, 5, "&amp;") == 0) {
            out += '&';
            i += 5;
        } else {
            out += text[i];
            ++i;
        }
    }
    return out;
}

std::vector<Segment> ParseCq(const std::string& message) {
    std::vector<Segment> segments;
    auto addText = [&](const std::string& raw) {
        if (raw.empty()) return;
        std::string text = UnescapeCq(raw);
        if (!segments.empty() && segments.back().type == "text") segments.back().data[0].second += text;
        else segments.push_back({"text", {{"text", text}}});
    };
    std::size_t pos = 0;
    while (pos < message.size()) {
        // For example, "hi[CQ:face,id=5]!" gives a text "hi", a face segment with id 5, and a text
        // "!". An unclosed "[CQ:" leaves the rest of the message as plain text.
        std::size_t open = message.find("[CQ:", pos);
        // The code ends at the first ']' after its opening, which works because escaped values
        // never hold a raw ']'.
        std::size_t close = open == std::string::npos ? open : message.find(']', open);
        if (open == std::string::npos || close == std::string::npos) {
            addText(message.substr(pos));
            break;
        }
        addText(message.substr(pos, open - pos));
        std::string code = message.substr(open + 4, close - open - 4);
        Segment segment;
        // The type is everything before the first comma. Each later pair is split at its first
        // '=', only the value is unescaped, and a pair with no '=' is dropped.
        std::size_t comma = code.find(',');
        segment.type = code.substr(0, comma);
        while (comma != std::string::npos) {
            std::size_t next = code.find(',', comma + 1);
            std::string pair = code.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
            std::size_t eq = pair.find('=');
            if (eq != std::string::npos) segment.data.emplace_back(pair.substr(0, eq), UnescapeCq(pair.substr(eq + 1)));
            comma = next;
        }
        segments.push_back(std::move(segment));
        pos = close + 1;
    }
    return segments;
}

bool ReadMessage(const json& value, bool autoEscape, std::vector<Segment>& segments, std::string& why) {
    segments.clear();
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        // With autoEscape the string is kept verbatim as one text segment, so "[CQ:face,id=1]"
        // stays plain text.
        if (autoEscape) segments.push_back({"text", {{"text", text}}});
        else segments = ParseCq(text);
        return true;
    }
    if (value.is_object()) {
        Segment segment;
        if (!ReadSegment(value, segment, why)) return false;
        segments.push_back(std::move(segment));
        return true;
    }
    if (value.is_array()) {
        for (const json& item : value) {
            Segment segment;
            // One malformed item fails the whole array, with why naming the fault.
            if (!ReadSegment(item, segment, why)) return false;
            segments.push_back(std::move(segment));
        }
        return true;
    }
    why = "message 既不是字符串，也不是消息段";
    return false;
}

std::string PiecesAsCq(const std::vector<MessagePiece>& pieces) {
    std::string out;
    for (const MessagePiece& piece : pieces) {
        switch (piece.kind) {
        case MessagePiece::Text:
            // Piece text is GBK, so it is converted to UTF-8 before escaping. Picture names are
            // escaped as values, so a comma in a name becomes "&#44;".
            out += EscapeCq(GbkToUtf8(piece.text), false);
            break;
        case MessagePiece::Face:
            out += "[CQ:face,id=" + std::to_string(piece.face) + "]";
            break;
        case MessagePiece::Picture:
            out += "[CQ:image,file=" + EscapeCq(GbkToUtf8(piece.text), true) + "]";
            break;
        }
    }
    return out;
}

json PiecesAsArray(const std::vector<MessagePiece>& pieces) {
    json array = json::array();
    for (const MessagePiece& piece : pieces) {
        switch (piece.kind) {
        case MessagePiece::Text:
            // The array form needs no CQ escaping, and face ids are written as strings.
            array.push_back({{"type", "text"}, {"data", {{"text", GbkToUtf8(piece.text)}}}});
            break;
        case MessagePiece::Face:
            array.push_back({{"type", "face"}, {"data", {{"id", std::to_string(piece.face)}}}});
            break;
        case MessagePiece::Picture:
            array.push_back({{"type", "image"}, {"data", {{"file", GbkToUtf8(piece.text)}}}});
            break;
        }
    }
    return array;
}

bool SegmentsToRobotText(const std::vector<Segment>& segments, Outgoing& out, std::string& wording) {
    // Segments are appended to out.text in order, and the first one the service cannot carry stops
    // the conversion with wording set.
    out = {};
    for (const Segment& segment : segments) {
        if (segment.type == "text") {
            std::string gbk;
            if (!ToGbk(segment.Get("text"), gbk)) {
                wording = "文字里有 GBK 写不出的字符，服务不能传送";
                return false;
            }
            if (HasRobotCode(gbk)) {
                wording = "文字里有 [bq…]、[enter] 或 [zrname]：机器人会把它们当作自己的代码，无法原样发出";
                return false;
            }
            out.text += WithLineBreaks(gbk);
        } else if (segment.type == "face") {
            const std::string id = segment.Get("id");
            int n = 0;
            // The id must be one to three digits, checked before std::stoi so the call cannot
            // throw. A leading zero is refused, so "05" fails while "134" gives "[bq134]".
            bool digits = !id.empty() && id.size() <= 3;
            for (char c : id) digits = digits && std::isdigit(static_cast<unsigned char>(c));
            if (digits) n = std::stoi(id);
            if (!digits || n < 1 || n > 134 || id[0] == '0') {
                wording = "表情 id 只能是 1 到 134";
                return false;
            }
            out.text += "[bq" + std::to_string(n) + "]";
        } else if (segment.type == "image") {
            std::string file = segment.Get("file");
            if (file.empty()) file = segment.Get("url");
            std::string gbk;
            ToGbk(file, gbk);
            if (IsPictureTag(gbk) || IsPictureTag("[" + gbk + "]")) {
                out.image = {ImageSource::Tag, IsPictureTag(gbk) ? gbk : "[" + gbk + "]"};
            } else if (file.rfind("file://", 0) == 0) {
                out.image = {ImageSource::File, file.substr(7)};
            } else if (!file.empty() && file[0] == '/') {
                out.image = {ImageSource::File, file};
            } else if (file.rfind("http://", 0) == 0 || file.rfind("https://", 0) == 0) {
                out.image = {ImageSource::Url, file};
            } else {
                wording = "图片只能是自定义表情 [picN]、本机文件或本机地址";
                return false;
            }
            out.hasImage = true;
        } else {
            wording = "服务不能传送这种消息段：" + Utf8ToGbk(segment.type);
            return false;
        }
    }
    // An image must be the only segment, so a text followed by an image is refused rather than
    // split.
    if (out.hasImage && segments.size() != 1) {
        wording = "服务只能把图片作为单独的一条消息发出：请把图片和文字分开发送";
        return false;
    }
    // For example, a lone empty text segment produces no text and is refused here.
    if (!out.hasImage && out.text.empty()) {
        wording = "消息为空";
        return false;
    }
    // Text that is exactly a tag such as "[pic3]" would be sent as that picture.
    if (!out.hasImage && IsPictureTag(out.text)) {
        wording = "文字正好是自定义表情的名字，会被当作图片发出：请用 image 消息段";
        return false;
    }
    return true;
}

}  // namespace lanxi::onebot

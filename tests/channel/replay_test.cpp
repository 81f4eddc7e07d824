// Every published poll answer, replayed: what the loop hands on and what the router and
// group management read from each element must stay as they were when the answer was cut
// at its text markers. The expected digest was written by that marker cut.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/events.h"
#include "foundation/charsets.h"
#include "foundation/text.h"

namespace lanxi {
namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

const char* const kFields[] = {"from_uin",   "group_code", "info_seq",   "send_uin", "id",
                               "t_gcode",    "msg_type",   "op_type",    "new_member", "t_new_member",
                               "old_member", "t_old_member", "uin",      "t_uin",    "request_uin",
                               "t_request_uin"};

// One line per element handed on (in the order the loop hands them on): its kind, the
// message text, and every field the router and group management read.
std::string Digest(const std::string& answer) {
    std::string out;
    std::vector<std::string> elements = CutPollAnswer(answer);
    for (auto it = elements.rbegin(); it != elements.rend(); ++it) {
        ElementClass found = ClassifyElement(*it);
        if (found.action == ElementClass::Skip) continue;
        if (found.action == ElementClass::Kick) {
            out += "kick\n";
            continue;
        }
        out += "kind " + std::to_string(static_cast<int>(found.kind));
        if (found.kind == EventKind::Message || found.kind == EventKind::GroupMessage ||
            found.kind == EventKind::TempMessage)
            out += " text[" + GbkToUtf8(ContentText(*it, found.kind)) + "]";
        for (const char* field : kFields) {
            std::string value = JsonNumberField(*it, field);
            if (!value.empty()) out += std::string(" ") + field + "=" + value;
        }
        std::string left = TextBetween(*it, "\"t_old_member\":", "}");
        if (!left.empty()) out += " left=" + left;
        out += "\n";
    }
    return out;
}

TEST(PublishedPollAnswers, HandOnWhatTheMarkerCutHandedOn) {
    const fs::path folder = fs::path(LANXI_SOURCE_DIR) / "tests/fixtures/webqq";
    std::vector<fs::path> samples;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // Published not well formed (a doubled quote before poll_type, one brace too many):
        // no kind can be read from it. A group web message is ignored either way.
        if (name == "poll2-group_web_message-2.txt") continue;
        if (name.rfind("poll2-", 0) == 0) samples.push_back(entry.path());
    }
    std::sort(samples.begin(), samples.end());
    ASSERT_GE(samples.size(), 60u);

    std::string digest;
    for (const fs::path& sample : samples)
        digest += "== " + sample.filename().string() + "\n" + Digest(ReadBytes(sample));

    const fs::path golden = folder / "replay-poll2.digest";
    if (const char* write = std::getenv("LANXI_WRITE_REPLAY_DIGEST"); write && *write) {
        std::ofstream(golden, std::ios::binary) << digest;
        GTEST_SKIP() << "digest written";
    }
    EXPECT_EQ(digest, ReadBytes(golden));
}

}  // namespace
}  // namespace lanxi

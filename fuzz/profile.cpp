// The INI reader of the settings files, and the settings file read into the form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "expect.h"
#include "settings/profile.h"
#include "settings/settings_store.h"

namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The section and key names the input's lines look like they give, roughly: every one of
// them is asked of both readings below, so a rough list only asks more.
std::vector<std::pair<std::string, std::string>> NamesIn(std::string_view bytes) {
    std::vector<std::pair<std::string, std::string>> names;
    std::string section;
    std::size_t pos = 0;
    while (pos < bytes.size() && names.size() < 256) {
        std::size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = Trimmed(bytes.substr(pos, end - pos));
        pos = end + 1;
        if (!line.empty() && line.front() == '[') {
            section = std::string(
                Trimmed(line.substr(1, line.find(']') == std::string_view::npos ? line.npos : line.find(']') - 1)));
        } else if (std::size_t equals = line.find('='); equals != std::string_view::npos) {
            names.emplace_back(section, std::string(Trimmed(line.substr(0, equals))));
        }
    }
    return names;
}

bool SameForm(const lanxi::SettingsForm& a, const lanxi::SettingsForm& b) {
    return a.Blacklist == b.Blacklist && a.OwnerAccounts == b.OwnerAccounts && a.RobotName == b.RobotName &&
           a.LearningMode == b.LearningMode && a.MemberNotices == b.MemberNotices &&
           a.FontSizeIndex == b.FontSizeIndex && a.UseRandomColour == b.UseRandomColour && a.Colour == b.Colour &&
           a.ColourEditable == b.ColourEditable && a.Bold == b.Bold && a.Italic == b.Italic &&
           a.Underline == b.Underline && a.ReplyChance == b.ReplyChance && a.DefaultReply == b.DefaultReply &&
           a.ShakeReply == b.ShakeReply && a.GroupAdmin == b.GroupAdmin && a.AutoAccept == b.AutoAccept &&
           a.AutoReply == b.AutoReply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = FuzzText(data, size);
    // What is read, written and read again gives every key the value it had.
    lanxi::Profile read = lanxi::Profile::Parse(bytes);
    std::string once = read.Serialize();
    lanxi::Profile again = lanxi::Profile::Parse(once);
    for (const auto& [section, key] : NamesIn(bytes)) FUZZ_EXPECT(read.Get(section, key) == again.Get(section, key));
    for (const auto& [section, key] : NamesIn(once)) FUZZ_EXPECT(read.Get(section, key) == again.Get(section, key));
    FUZZ_EXPECT(again.Serialize() == once);

    // A settings file loaded and saved loads back into the same form.
    lanxi::SettingsForm form;
    lanxi::LoadSettingsInto(form, bytes);
    std::string saved = lanxi::SerializeSettings(form);
    lanxi::SettingsForm reloaded;
    lanxi::LoadSettingsInto(reloaded, saved);
    FUZZ_EXPECT(SameForm(reloaded, form));
    FUZZ_EXPECT(lanxi::SerializeSettings(reloaded) == saved);
    return 0;
}

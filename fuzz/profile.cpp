// The INI reader of the settings files, and the settings file read into the form.

#include <cstddef>
#include <cstdint>

#include "expect.h"
#include "settings/profile.h"
#include "settings/settings_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = FuzzText(data, size);
    // What is written and read back once is then kept as it is.
    std::string once = lanxi::Profile::Parse(bytes).Serialize();
    std::string twice = lanxi::Profile::Parse(once).Serialize();
    FUZZ_EXPECT(once == twice);

    // A settings file loaded and saved loads back into the same form.
    lanxi::SettingsForm form;
    lanxi::LoadSettingsInto(form, bytes);
    std::string saved = lanxi::SerializeSettings(form);
    lanxi::SettingsForm again;
    lanxi::LoadSettingsInto(again, saved);
    FUZZ_EXPECT(lanxi::SerializeSettings(again) == saved);
    return 0;
}

#pragma once
// A screen that shows nothing and answers every question with Cancel: for programs and
// tests that run the core without anybody watching.

#include "foundation/screen.h"

namespace lanxi {

class NullScreen : public Screen {
public:
    void ShowMessage(const std::string&, const std::string&) override {}
    bool AskOkCancel(const std::string&, const std::string&) override { return false; }
    void Busy() override {}
    void Idle() override {}
    std::optional<std::string> AskCaptcha(const std::string&) override { return std::nullopt; }
    void AddInboxRow(const std::string&, const std::string&, const std::string&) override {}
    bool InboxVisible() override { return false; }
    void SetBoxCaption(const std::string&) override {}
    void SetListCell(ContactList, int, int, const std::string&) override {}
    void ShowStatus(Status) override {}
};

}  // namespace lanxi

#pragma once
// What the core asks of a screen. The desktop program, the terminal robot and the tests'
// recording fake implement it. Every text is GBK.
//
// The threading rule between the core and a screen: the core's entry points (everything in
// app/) are never called on a screen's own UI thread, and the core calls a screen from its
// own threads only. An implementation that owns a UI thread therefore hops there for every
// call and returns when the change is made (or the question is answered); it must never be
// called on that thread, where a blocking hop would deadlock.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lanxi {

enum class ContactList { Friends, Groups };

// The entries of the status list, in list order; Offline is the main window's extra entry.
// The numbers are the list indexes the files and the command line use.
enum class Status : int { CallMe = 0, Online = 1, Away = 2, Busy = 3, Silent = 4, Hidden = 5, Offline = 6 };

// The status for a list index; anything outside 0..6 is Online, as the server's default.
constexpr Status StatusFromIndex(int index) {
    return index >= 0 && index <= 6 ? static_cast<Status>(index) : Status::Online;
}
constexpr int IndexOf(Status status) { return static_cast<int>(status); }

class Screen {
public:
    virtual ~Screen() = default;

    // A message box with an OK button.
    virtual void ShowMessage(const std::string& text, const std::string& caption) = 0;
    // An OK/Cancel question; true for OK. A screen that cannot ask answers false.
    virtual bool AskOkCancel(const std::string& text, const std::string& caption) = 0;

    // The waiting display around a login.
    virtual void Busy() = 0;
    virtual void Idle() = 0;

    // Shows the captcha picture (PNG, JPEG or GIF bytes) and returns the typed code, or
    // nullopt when the person closed the captcha window (which ends the program).
    virtual std::optional<std::string> AskCaptcha(const std::string& pictureBytes) = 0;
    // As AskCaptcha, for a screen that shows a new picture when the person asks for one (a
    // click on the picture): `newPicture` fetches it. The default offers no new picture.
    virtual std::optional<std::string> AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                             const std::function<std::string()>& newPicture) {
        (void)newPicture;
        return AskCaptcha(pictureBytes);
    }

    // One new row at the top of the message box: type label, "HH:MM:SS", the line.
    virtual void AddInboxRow(const std::string& label, const std::string& time, const std::string& line) = 0;
    // What the robot answered the message of the newest row with, and why (the reply's
    // source); comes right after that row, and only when the robot answered. By default shows
    // nothing.
    virtual void ShowInboxReply(const std::string& reply, const std::string& source) {
        (void)reply;
        (void)source;
    }
    virtual bool InboxVisible() = 0;
    // The caption of the main window's message-box button ("盒子", "盒子 3", "盒子 99+").
    virtual void SetBoxCaption(const std::string& caption) = 0;

    // Replaces the friend or group list by `rows` rows whose column 0 holds the row number
    // counted from 1 and whose other cells are empty (0 clears the list).
    virtual void SetListRows(ContactList list, int rows) { (void)list; (void)rows; }
    // A cell of the friend or group list; row and column count from 0.
    virtual void SetListCell(ContactList list, int row, int column, const std::string& text) = 0;
    // Shows a status in the main window's status list without acting on it.
    virtual void ShowStatus(Status status) = 0;
    // A plugin was taken out of service while the robot runs (it crashed, exited or did not
    // answer in time): `file` as the plugin list shows it, `reason` why. The log has it too;
    // the default shows nothing more.
    virtual void ShowPluginFailure(const std::string& file, const std::string& reason) {
        (void)file;
        (void)reason;
    }
    // The service stopped answering the robot's polls for a while (`answering` false), or
    // answers again (true); `text` says so. Each change comes once. The default shows nothing.
    virtual void ShowSessionState(bool answering, const std::string& text) { (void)answering; (void)text; }

    // The start-up after a sign-in, in this order. A screen shows what it has a place for;
    // by default each step shows nothing.
    virtual void ShowSignature(const std::string& signature) { (void)signature; }
    virtual void ShowAvatar(const std::string& pictureBytes) { (void)pictureBytes; }
    virtual void ShowOwnNick(const std::string& nick) { (void)nick; }
    // The secondary windows are created (hidden) here, before the settings are read.
    virtual void LoadWindows() {}
    // The picture list read at start-up (a picture window needs no second request).
    virtual void ShowPictures(const std::vector<std::string>& tags) { (void)tags; }
    // The workers have started: the waiting display goes.
    virtual void StartUpDone() {}
    // The latest version the update page names (outside text, one line).
    virtual void ShowLatestVersion(const std::string& version) { (void)version; }
};

}  // namespace lanxi

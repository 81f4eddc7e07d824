#pragma once
// The core's screen on the desktop. The core calls it from its own threads (never from the
// UI thread); the GBK texts are converted on the calling thread and every call crosses to the
// UI thread in one of two ways:
// - a call whose caller needs an answer or must wait for the person (message boxes,
//   questions, the captcha, whether the message box is open) or for the windows to exist
//   blocks the calling thread until the ScreenTarget is done on the UI thread;
// - every other call is a signal, queued to the windows that connect to it, in the order the
//   calls were made (a window connects with Qt::QueuedConnection; one that does not exist yet
//   or is gone misses the call).
// A new call that needs no answer is thus written in three places: Screen, a signal here, and
// the window that connects to it.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

#include "foundation/screen.h"

namespace lanxi::ui {

// The desktop's answers to the calls that wait; every call arrives on the UI thread.
class ScreenTarget {
public:
    virtual ~ScreenTarget() = default;
    // `raisedBy` is the window whose core call shows the box (null when no window's call did):
    // the box belongs over it.
    virtual void ShowMessage(const QString& text, const QString& caption, QWidget* raisedBy) = 0;
    virtual bool AskOkCancel(const QString& text, const QString& caption, QWidget* raisedBy) = 0;

    // The captcha window: shown with a picture; the person's answer comes back through
    // exactly one call of `answered` (the typed code, or closed = true), and each click on the
    // picture calls `refresh`. A new picture arrives by captchaPictureShown.
    struct CaptchaCallbacks {
        std::function<void()> refresh;
        std::function<void(const QString& code, bool closed)> answered;
    };
    virtual void OpenCaptcha(const QByteArray& picture, CaptchaCallbacks callbacks) = 0;

    virtual bool InboxVisible() = 0;
    // Creates the secondary windows. The start-up waits for it: a window connects to the
    // screen's signals when it is made, and a signal sent before that reaches nobody (the
    // first messages come as soon as the start-up has started polling).
    virtual void LoadWindows() = 0;
};

class QtScreen : public QObject, public Screen {
    Q_OBJECT
public:
    // Lives on the UI thread, as `target` does.
    explicit QtScreen(ScreenTarget& target, QObject* parent = nullptr);
    ~QtScreen() override;

    void ShowMessage(const std::string& text, const std::string& caption) override;
    bool AskOkCancel(const std::string& text, const std::string& caption) override;
    void Busy() override;
    void Idle() override;
    std::optional<std::string> AskCaptcha(const std::string& pictureBytes) override;
    std::optional<std::string> AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                     const std::function<std::string()>& newPicture) override;
    void AddInboxRow(const std::string& label, const std::string& time, const std::string& line) override;
    void ShowInboxReply(const std::string& reply, const std::string& source) override;
    bool InboxVisible() override;
    void SetBoxCaption(const std::string& caption) override;
    void SetListRows(ContactList list, int rows) override;
    void SetListCell(ContactList list, int row, int column, const std::string& text) override;
    void ShowStatus(Status status) override;
    void ShowSessionState(bool answering, const std::string& text) override;
    void ShowPluginFailure(const std::string& file, const std::string& reason) override;
    void ShowSignature(const std::string& signature) override;
    void ShowAvatar(const std::string& pictureBytes) override;
    void ShowOwnNick(const std::string& nick) override;
    void LoadWindows() override;
    void StartUpDone() override;
    void ShowLatestVersion(const std::string& version) override;

Q_SIGNALS:
    // The calls above that need no answer, as the windows take them (texts converted).
    void busy();
    void idle();
    void inboxRowAdded(const QString& label, const QString& time, const QString& line);
    void inboxReplyShown(const QString& reply, const QString& source);
    void boxCaptionChanged(const QString& caption);
    void listRowsChanged(lanxi::ContactList list, int rows);
    void listCellChanged(lanxi::ContactList list, int row, int column, const QString& text);
    void statusShown(int statusIndex);
    void sessionStateShown(bool answering, const QString& text);
    void pluginFailureShown(const QString& file, const QString& reason);
    void signatureShown(const QString& signature);
    void avatarShown(const QByteArray& pictureBytes);
    void ownNickShown(const QString& nick);
    void startUpDone();
    void latestVersionShown(const QString& version);
    // A new captcha picture, asked for by a click on the open captcha window.
    void captchaPictureShown(const QByteArray& pictureBytes);

private:
    // Ends the program when a call comes from the UI thread: a blocking hop would deadlock
    // there, and a signal would run at once instead of in its turn.
    void RefuseOwnThread() const;
    // Runs `work` on the UI thread and returns when it has run.
    void RunAndWait(const std::function<void()>& work);

    ScreenTarget& m_target;
};

}  // namespace lanxi::ui

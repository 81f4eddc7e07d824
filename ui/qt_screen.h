#pragma once
// The core's screen on the desktop. The core calls it from its own threads (never from the
// UI thread); every call hops to the UI thread, converts the GBK texts there and hands them to
// the windows. Calls whose caller needs an answer or must wait for the person (message boxes,
// questions, the captcha) block the calling thread until the UI thread is done; the others
// are queued, in the order they were made.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>

#include "foundation/screen.h"

namespace lanxi::ui {

// What the windows do for the screen; every call arrives on the UI thread.
class ScreenTarget {
public:
    virtual ~ScreenTarget() = default;
    // `raisedBy` is the window whose core call shows the box (null when no window's call did):
    // the box belongs over it.
    virtual void ShowMessage(const QString& text, const QString& caption, QWidget* raisedBy) = 0;
    virtual bool AskOkCancel(const QString& text, const QString& caption, QWidget* raisedBy) = 0;
    virtual void Busy() = 0;
    virtual void Idle() = 0;

    // The captcha window: shown with a picture; the person's answer comes back through
    // exactly one call of `answered` (the typed code, or closed = true), and each click on the
    // picture calls `refresh`.
    struct CaptchaCallbacks {
        std::function<void()> refresh;
        std::function<void(const QString& code, bool closed)> answered;
    };
    virtual void OpenCaptcha(const QByteArray& picture, CaptchaCallbacks callbacks) = 0;
    virtual void ShowCaptchaPicture(const QByteArray& picture) = 0;

    virtual void AddInboxRow(const QString& label, const QString& time, const QString& line) = 0;
    virtual void ShowInboxReply(const QString& reply, const QString& source) = 0;
    virtual bool InboxVisible() = 0;
    virtual void SetBoxCaption(const QString& caption) = 0;
    virtual void SetListRows(ContactList list, int rows) = 0;
    virtual void SetListCell(ContactList list, int row, int column, const QString& text) = 0;
    virtual void ShowStatus(int statusIndex) = 0;
    virtual void ShowSessionState(bool answering, const QString& text) = 0;
};

class QtScreen : public QObject, public Screen {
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

private:
    // Runs `work` on the UI thread and returns when it has run.
    void RunAndWait(const std::function<void()>& work);
    // Queues `work` for the UI thread.
    void Post(std::function<void()> work);

    ScreenTarget& m_target;
};

}  // namespace lanxi::ui

/*
 * The Qt side of the core's screen, called on core threads. Each call converts the core's GBK
 * strings to QString and then does one of two things. A call that needs no answer emits a signal
 * for queued receivers; a call that needs one runs its work on the UI thread through a blocking
 * queued invoke and waits for it. The constructor registers the UI thread so the core refuses to
 * run there, and nearly every entry aborts if it is reached on that thread. For a captcha, the
 * window is opened synchronously; the login thread then waits on a mailbox that the window's
 * callbacks post into.
 */
#include "ui/qt_screen.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/thread.h"
#include "ui/core_call.h"
#include "ui/gbk.h"

namespace lanxi::ui {

namespace {

// What the captcha window tells the waiting login thread, in the order it happened.
struct CaptchaEvent {
    // `code` carries the typed text for Submitted and Closed and is empty for Refresh.
    enum Kind { Refresh, Submitted, Closed } kind;
    QString code;
};

class CaptchaMailbox {
public:
    // The lock is released before the waiting thread is woken.
    void Post(CaptchaEvent event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }
    CaptchaEvent Take() {
        std::unique_lock lock(m_mutex);
        // Blocks until an event is there; events come out in the order they were posted.
        m_ready.wait(lock, [this] { return !m_events.empty(); });
        CaptchaEvent event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<CaptchaEvent> m_events;
};

// The window whose CoreCaller runs the current thread's call, if any.
QWidget* CallingWindow() { return qobject_cast<QWidget*>(CoreCaller::CallingOwner()); }

// The explicit size keeps every byte, zero bytes included.
QByteArray Bytes(const std::string& bytes) { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

QtScreen::QtScreen(ScreenTarget& target, QObject* parent) : QObject(parent), m_target(target) {
    // From here on the core refuses to run on this thread.
    SetUiThread(std::this_thread::get_id());
}

// An empty thread id clears the registration.
QtScreen::~QtScreen() { SetUiThread({}); }

void QtScreen::RefuseOwnThread() const {
    // The core is never called on the UI thread, so neither is its screen.
    if (QThread::currentThread() == thread()) qFatal("QtScreen: a core call reached the UI thread");
}

// The caller blocks until the UI thread has run `work`, so capturing it by reference is sound.
// From the UI thread itself a blocking queued call would deadlock, hence the refusal first.
void QtScreen::RunAndWait(const std::function<void()>& work) {
    RefuseOwnThread();
    QMetaObject::invokeMethod(
        this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void QtScreen::ShowMessage(const std::string& text, const std::string& caption) {
    QString t = FromGbk(text), c = FromGbk(caption);
    // Read on the core thread before the hop, because the calling owner belongs to the current
    // thread; the QPointer becomes null if that window is gone.
    QPointer<QWidget> raisedBy = CallingWindow();
    RunAndWait([&] { m_target.ShowMessage(t, c, raisedBy.data()); });
}

bool QtScreen::AskOkCancel(const std::string& text, const std::string& caption) {
    QString t = FromGbk(text), c = FromGbk(caption);
    bool ok = false;
    QPointer<QWidget> raisedBy = CallingWindow();
    RunAndWait([&] { ok = m_target.AskOkCancel(t, c, raisedBy.data()); });
    return ok;
}

void QtScreen::Busy() {
    RefuseOwnThread();
    Q_EMIT busy();
}

void QtScreen::Idle() {
    RefuseOwnThread();
    Q_EMIT idle();
}

std::optional<std::string> QtScreen::AskCaptcha(const std::string& pictureBytes) {
    // Without a refresh function, a refresh request from the window fetches nothing.
    return AskCaptchaWithRefresh(pictureBytes, {});
}

std::optional<std::string> QtScreen::AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                           const std::function<std::string()>& newPicture) {
    // Shared so the callbacks keep the mailbox alive if the window calls them after this function
    // has returned.
    auto mailbox = std::make_shared<CaptchaMailbox>();
    ScreenTarget::CaptchaCallbacks callbacks;
    callbacks.refresh = [mailbox] { mailbox->Post({CaptchaEvent::Refresh, {}}); };
    callbacks.answered = [mailbox](const QString& code, bool closed) {
        mailbox->Post({closed ? CaptchaEvent::Closed : CaptchaEvent::Submitted, code});
    };
    QByteArray picture = Bytes(pictureBytes);
    // Waits only until the window is open; the answer arrives through the mailbox.
    RunAndWait([&] { m_target.OpenCaptcha(picture, callbacks); });
    for (;;) {
        CaptchaEvent event = mailbox->Take();
        switch (event.kind) {
        case CaptchaEvent::Refresh:
            // The new picture is fetched here, on the login's thread, never on the UI thread.
            if (newPicture) {
                // The new picture goes to the UI as a signal, not a blocking call.
                Q_EMIT captchaPictureShown(Bytes(newPicture()));
            }
            break;
        case CaptchaEvent::Submitted:
            // The typed code goes back to the core as GBK.
            return ToGbk(event.code);
        case CaptchaEvent::Closed:
            return std::nullopt;
        }
    }
}

void QtScreen::AddInboxRow(const std::string& label, const std::string& time, const std::string& line) {
    RefuseOwnThread();
    Q_EMIT inboxRowAdded(FromGbk(label), FromGbk(time), FromGbk(line));
}

void QtScreen::ShowInboxReply(const std::string& reply, const std::string& source) {
    RefuseOwnThread();
    Q_EMIT inboxReplyShown(FromGbk(reply), FromGbk(source));
}

bool QtScreen::InboxVisible() {
    bool visible = false;
    RunAndWait([&] { visible = m_target.InboxVisible(); });
    return visible;
}

void QtScreen::SetBoxCaption(const std::string& caption) {
    RefuseOwnThread();
    Q_EMIT boxCaptionChanged(FromGbk(caption));
}

void QtScreen::SetListRows(ContactList list, int rows) {
    RefuseOwnThread();
    Q_EMIT listRowsChanged(list, rows);
}

void QtScreen::SetListCell(ContactList list, int row, int column, const std::string& text) {
    RefuseOwnThread();
    Q_EMIT listCellChanged(list, row, column, FromGbk(text));
}

void QtScreen::ShowStatus(Status status) {
    RefuseOwnThread();
    // The status is sent as the index IndexOf gives for it.
    Q_EMIT statusShown(IndexOf(status));
}

void QtScreen::ShowSessionState(bool answering, const std::string& text) {
    RefuseOwnThread();
    Q_EMIT sessionStateShown(answering, FromGbk(text));
}

void QtScreen::ShowPluginFailure(const std::string& file, const std::string& reason) {
    RefuseOwnThread();
    Q_EMIT pluginFailureShown(FromGbk(file), FromGbk(reason));
}

void QtScreen::ShowSignature(const std::string& signature) {
    RefuseOwnThread();
    Q_EMIT signatureShown(FromGbk(signature));
}

void QtScreen::ShowAvatar(const std::string& pictureBytes) {
    RefuseOwnThread();
    Q_EMIT avatarShown(Bytes(pictureBytes));
}

void QtScreen::ShowOwnNick(const std::string& nick) {
    RefuseOwnThread();
    Q_EMIT ownNickShown(FromGbk(nick));
}

void QtScreen::LoadWindows() {
    // Blocks until the UI thread has finished loading the windows.
    RunAndWait([this] { m_target.LoadWindows(); });
}

void QtScreen::StartUpDone() {
    RefuseOwnThread();
    Q_EMIT startUpDone();
}

void QtScreen::ShowLatestVersion(const std::string& version) {
    RefuseOwnThread();
    Q_EMIT latestVersionShown(FromGbk(version));
}

}  // namespace lanxi::ui

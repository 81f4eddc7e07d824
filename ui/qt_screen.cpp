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
    enum Kind { Refresh, Submitted, Closed } kind;
    QString code;
};

class CaptchaMailbox {
public:
    void Post(CaptchaEvent event) {
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(std::move(event));
        }
        m_ready.notify_one();
    }
    CaptchaEvent Take() {
        std::unique_lock lock(m_mutex);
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

QByteArray Bytes(const std::string& bytes) { return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())); }

}  // namespace

QtScreen::QtScreen(ScreenTarget& target, QObject* parent) : QObject(parent), m_target(target) {
    // From here on the core refuses to run on this thread.
    SetUiThread(std::this_thread::get_id());
}

QtScreen::~QtScreen() { SetUiThread({}); }

void QtScreen::RunAndWait(const std::function<void()>& work) {
    // Waiting for the UI thread on the UI thread would never end: the core is never called
    // there, so neither is its screen.
    if (QThread::currentThread() == thread()) qFatal("QtScreen: a core call reached the UI thread");
    QMetaObject::invokeMethod(this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void QtScreen::Post(std::function<void()> work) {
    if (QThread::currentThread() == thread()) qFatal("QtScreen: a core call reached the UI thread");
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void QtScreen::ShowMessage(const std::string& text, const std::string& caption) {
    QString t = FromGbk(text), c = FromGbk(caption);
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

void QtScreen::Busy() { Post([this] { m_target.Busy(); }); }
void QtScreen::Idle() { Post([this] { m_target.Idle(); }); }

std::optional<std::string> QtScreen::AskCaptcha(const std::string& pictureBytes) {
    return AskCaptchaWithRefresh(pictureBytes, {});
}

std::optional<std::string> QtScreen::AskCaptchaWithRefresh(const std::string& pictureBytes,
                                                           const std::function<std::string()>& newPicture) {
    auto mailbox = std::make_shared<CaptchaMailbox>();
    ScreenTarget::CaptchaCallbacks callbacks;
    callbacks.refresh = [mailbox] { mailbox->Post({CaptchaEvent::Refresh, {}}); };
    callbacks.answered = [mailbox](const QString& code, bool closed) {
        mailbox->Post({closed ? CaptchaEvent::Closed : CaptchaEvent::Submitted, code});
    };
    QByteArray picture = Bytes(pictureBytes);
    RunAndWait([&] { m_target.OpenCaptcha(picture, callbacks); });
    for (;;) {
        CaptchaEvent event = mailbox->Take();
        switch (event.kind) {
        case CaptchaEvent::Refresh:
            // The new picture is fetched here, on the login's thread, never on the UI thread.
            if (newPicture) {
                QByteArray fresh = Bytes(newPicture());
                Post([this, fresh] { m_target.ShowCaptchaPicture(fresh); });
            }
            break;
        case CaptchaEvent::Submitted:
            return ToGbk(event.code);
        case CaptchaEvent::Closed:
            return std::nullopt;
        }
    }
}

void QtScreen::AddInboxRow(const std::string& label, const std::string& time, const std::string& line) {
    Post([this, l = FromGbk(label), t = FromGbk(time), m = FromGbk(line)] { m_target.AddInboxRow(l, t, m); });
}

void QtScreen::ShowInboxReply(const std::string& reply, const std::string& source) {
    Post([this, r = FromGbk(reply), s = FromGbk(source)] { m_target.ShowInboxReply(r, s); });
}

bool QtScreen::InboxVisible() {
    bool visible = false;
    RunAndWait([&] { visible = m_target.InboxVisible(); });
    return visible;
}

void QtScreen::SetBoxCaption(const std::string& caption) {
    Post([this, c = FromGbk(caption)] { m_target.SetBoxCaption(c); });
}

void QtScreen::SetListRows(ContactList list, int rows) {
    Post([this, list, rows] { m_target.SetListRows(list, rows); });
}

void QtScreen::SetListCell(ContactList list, int row, int column, const std::string& text) {
    Post([this, list, row, column, t = FromGbk(text)] { m_target.SetListCell(list, row, column, t); });
}

void QtScreen::ShowStatus(Status status) {
    Post([this, statusIndex = IndexOf(status)] { m_target.ShowStatus(statusIndex); });
}

void QtScreen::ShowSessionState(bool answering, const std::string& text) {
    Post([this, answering, t = FromGbk(text)] { m_target.ShowSessionState(answering, t); });
}

}  // namespace lanxi::ui

#pragma once
// The send window "发送消息": a message typed by hand to the friend or group chosen in the
// main window's lists, queued like the robot's own answers. Closing hides it and empties it.

#include <memory>

#include <QWidget>

#include "app/robot_app.h"
#include "ui/core_call.h"

namespace Ui {
class SendWindow;
}

namespace lanxi::ui {

class SendWindow : public QWidget {
    Q_OBJECT
public:
    explicit SendWindow(RobotApp& app, QWidget* parent = nullptr);
    ~SendWindow() override;

    // A row of the friend or group list was clicked (rows from 0; `name` is its name cell):
    // that conversation becomes the target and the window shows beside `anchor`.
    void Choose(ContactList list, int row, const QString& name, const QWidget* anchor);
    bool CoreIdle() const { return m_core.Idle(); }
    // Below the text: why the last text did not go out (empty when it did).
    QString StatusText() const;

Q_SIGNALS:
    void sent();  // a text was queued

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowConversation(const Conversation& conversation);
    void Send();
    void ShowStatusText(const QString& text);

    RobotApp& m_app;
    std::unique_ptr<Ui::SendWindow> m_ui;
    Conversation m_conversation;  // read and written on the UI thread only
    CoreCaller m_core;
};

}  // namespace lanxi::ui

#pragma once
// The message box "消息盒子": every message received since start, newest first, the full
// text of the selected one with, under it, what the robot answered and why, 导出文件 and 清空.
// Closing only hides it; the rows stay.

#include <memory>

#include <QPersistentModelIndex>
#include <QStandardItemModel>
#include <QWidget>

#include "app/robot_app.h"
#include "ui/core_call.h"

namespace Ui {
class MessageBoxWindow;
}

namespace lanxi::ui {

class QtScreen;

class MessageBoxWindow : public QWidget {
    Q_OBJECT
public:
    explicit MessageBoxWindow(RobotApp& app, QWidget* parent = nullptr);
    ~MessageBoxWindow() override;

    // Takes the screen's new rows as they come from the core.
    void Follow(const QtScreen& screen);

    // A new row at the top (the router's rows, on the UI thread).
    void AddRow(const QString& label, const QString& time, const QString& text);
    // The robot's reply to the newest row's message and its source; nothing when the rows
    // were cleared since.
    void ShowReply(const QString& reply, const QString& source);
    // 盒子: the count and the button's caption go back, and the box is shown beside `anchor`.
    void Open(const QWidget* anchor);
    bool CoreIdle() const { return m_core.Idle(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Export();
    void Clear();
    void ShowDetail(int row);

    RobotApp& m_app;
    std::unique_ptr<Ui::MessageBoxWindow> m_ui;
    QStandardItemModel m_rows;
    QPersistentModelIndex m_newest;  // the row the next reply belongs to
    CoreCaller m_core;
};

}  // namespace lanxi::ui

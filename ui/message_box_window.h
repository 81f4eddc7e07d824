#pragma once
// The message box "消息盒子": every message received since start, newest first, the full
// text of the selected one, 导出文件 and 清空. Closing only hides it; the rows stay.

#include <memory>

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
    // 盒子: the count and the button's caption go back, and the box is shown beside `anchor`.
    void Open(const QWidget* anchor);
    bool CoreIdle() const { return m_core.Idle(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Export();
    void Clear();

    RobotApp& m_app;
    std::unique_ptr<Ui::MessageBoxWindow> m_ui;
    QStandardItemModel m_rows;
    CoreCaller m_core;
};

}  // namespace lanxi::ui

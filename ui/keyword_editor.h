#pragma once
// The keyword library editor "词库编辑": the (keyword, reply) pairs as a two-column list with
// two boxes for the current row. 保存 writes the library and puts it into use; 取消 and the
// close box throw the edits away by reloading the file. Closing only hides it.

#include <memory>
#include <vector>

#include <QStandardItemModel>
#include <QWidget>

#include "app/robot_app.h"
#include "ui/core_call.h"

namespace Ui {
class KeywordEditor;
}

namespace lanxi::ui {

class BoundRowEditor;

class KeywordEditor : public QWidget {
    Q_OBJECT
public:
    explicit KeywordEditor(RobotApp& app, QWidget* parent = nullptr);
    ~KeywordEditor() override;

    void Load();  // the library as the core holds it
    bool CoreIdle() const { return m_core.Idle(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowRows(const std::vector<ReplyPair>& rows);
    void Save();
    void Discard();

    RobotApp& m_app;
    std::unique_ptr<Ui::KeywordEditor> m_ui;
    QStandardItemModel m_model;
    BoundRowEditor* m_editor = nullptr;
    CoreCaller m_core;
};

}  // namespace lanxi::ui

#pragma once
// The settings window "【岚汐】- 设置": the robot's settings on five tabs, the plugin list with
// its ticks, and the group rules. Its edits take effect when it is closed (a plugin tick
// applies at once, its state file is written at the close); closing only hides it.

#include <memory>
#include <vector>

#include <QStandardItemModel>
#include <QWidget>

#include "app/robot_app.h"
#include "ui/core_call.h"

namespace Ui {
class SettingsWindow;
}

namespace lanxi::ui {

class BoundRowEditor;
class QtScreen;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(RobotApp& app, QWidget* parent = nullptr);
    ~SettingsWindow() override;

    // Reads the form, the rules and the plugin list from the core (after its start-up).
    void Load();
    // Shows the screen's calls that belong to this window as they come from the core.
    void Follow(const QtScreen& screen);
    // A plugin was taken out of service: its row greys at once, the reason its tooltip.
    void ShowPluginFailure(const QString& file, const QString& reason);
    bool CoreIdle() const { return m_core.Idle(); }

Q_SIGNALS:
    void keywordEditorRequested();  // 词库编辑
    void saved();                   // the close has saved and captured the settings

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowForm(const SettingsForm& form);
    void ShowRules(const std::vector<GroupRule>& rules);
    void ShowPlugins(const std::vector<PluginRow>& rows);
    SettingsForm GatherForm() const;
    std::vector<GroupRule> GatherRules() const;
    void LeaveColour();
    void LeaveChance();
    void LeaveBlacklist();
    void PluginItemChanged(QStandardItem* item);

    RobotApp& m_app;
    std::unique_ptr<Ui::SettingsWindow> m_ui;
    QStandardItemModel m_plugins;
    QStandardItemModel m_rules;
    BoundRowEditor* m_ruleEditor = nullptr;
    bool m_fillingPlugins = false;
    bool m_loaded = false;  // Load has run: the core's lists may be read
    CoreCaller m_core;  // last: stopped before the models go
};

}  // namespace lanxi::ui

#pragma once
// The picture window "图片": the account's custom faces with the [picN] codes that send them,
// a preview of the current one, 刷新, and a drop area that uploads each dropped picture and
// then shows the reloaded list. Closing only hides it.

#include <memory>
#include <vector>

#include <QStandardItemModel>
#include <QWidget>

#include "app/robot_app.h"
#include "ui/core_call.h"

class QMovie;

namespace Ui {
class PictureWindow;
}

namespace lanxi::ui {

class PictureWindow : public QWidget {
    Q_OBJECT
public:
    explicit PictureWindow(RobotApp& app, QWidget* parent = nullptr);
    ~PictureWindow() override;

    // The list the start-up loaded, without another request.
    void Load();
    // Uploads the files one after another, then shows the reloaded list (what a drop does).
    void Upload(const QStringList& localPaths);
    bool CoreIdle() const { return m_core.Idle(); }

Q_SIGNALS:
    void listShown();      // the list was (re)built
    void previewShown();   // the preview shows the current row's picture (or nothing)

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowRows(const std::vector<PictureRow>& rows);
    void ShowPreview(const QByteArray& bytes);
    void Preview(int row);

    RobotApp& m_app;
    std::unique_ptr<Ui::PictureWindow> m_ui;
    QStandardItemModel m_rows;
    QMovie* m_movie = nullptr;
    CoreCaller m_core;
};

}  // namespace lanxi::ui

#pragma once
// The desktop's look: a background picture behind a window's controls, a status bar of up to
// four text panes along its bottom edge, a panel look for group boxes, and the program's own
// pictures (drawn as SVG in skin/art/).

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QGroupBox;
class QLabel;

namespace lanxi::skin {

// The application font: the platform's own family for Latin text, then a light CJK family
// for Chinese text before the larger Noto Sans CJK.
void UseTextFonts();

// A picture of skin/art/ rendered at `size` ("login_background", "main_background",
// "tray_icon", "loading").
QPixmap Picture(const QString& name, QSize size);
QIcon TrayIcon();

// The average of 2,000 pixels of the picture taken at random (a fixed seed, so one picture
// always gives one colour): the colour the status bar and panels are tinted with.
QColor ThemeColour(const QPixmap& picture);
// The same for the picture `name` of skin/art/, drawn small for the purpose.
QColor ThemeColour(const QString& name);

// Draws the picture `name` of skin/art/ behind every control of `window`, scaled to cover
// it. The drawing is made at the window's size, so no full-size copy of the picture is kept.
void SetBackground(QWidget* window, const QString& name);

// A group box drawn as a light, rounded panel with its title on top.
void ApplyPanel(QGroupBox* box, const QColor& theme);

struct Pane {
    int width = 0;  // pixels; -1 takes the rest of the bar; 0 leaves the pane out
    QString text;
    QPixmap picture;
    QColor colour = Qt::white;
};

// The bar along a window's bottom edge: 25 pixels high, up to four panes.
class StatusBar : public QWidget {
public:
    explicit StatusBar(QWidget* parent = nullptr);
    void SetPanes(const QList<Pane>& panes, const QColor& theme);
    QLabel* PaneLabel(int index) const;  // nullptr when the pane is not shown

private:
    QList<QLabel*> m_labels;
};

// The splash window's loading picture: one frame of the ring turned a step every 40 ms,
// 31 steps to a turn, for as long as the widget is visible.
class LoadingAnimation : public QWidget {
public:
    explicit LoadingAnimation(QWidget* parent = nullptr);
    int Frame() const { return m_frame; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    QPixmap m_ring;
    int m_frame = 0;
    int m_timer = 0;
};

}  // namespace lanxi::skin

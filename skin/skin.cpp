#include "skin/skin.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTimerEvent>

static void InitArt() { Q_INIT_RESOURCE(art); }

namespace lanxi::skin {

namespace {

constexpr int kLoadingFrames = 31;

// Paints the background picture when the window paints itself; the window's own painting
// (none for a plain widget) and its children follow.
class BackgroundPainter : public QObject {
public:
    BackgroundPainter(QWidget* window, const QPixmap& picture) : QObject(window), m_picture(picture) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            QPainter painter(window);
            if (m_scaled.size() != window->size() || m_scaled.isNull()) Rescale(window->size());
            painter.drawPixmap(0, 0, m_scaled);
        }
        return false;
    }

private:
    void Rescale(const QSize& size) {
        QPixmap covered = m_picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_scaled = covered.copy((covered.width() - size.width()) / 2, (covered.height() - size.height()) / 2,
                                size.width(), size.height());
    }

    QPixmap m_picture;
    QPixmap m_scaled;
};

}  // namespace

QPixmap Picture(const QString& name, QSize size) {
    static const bool loaded = (InitArt(), true);
    (void)loaded;
    QSvgRenderer renderer(QStringLiteral(":/art/%1.svg").arg(name));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
}

QIcon TrayIcon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48}) icon.addPixmap(Picture(QStringLiteral("tray_icon"), QSize(side, side)));
    return icon;
}

QColor ThemeColour(const QPixmap& picture) {
    QImage image = picture.toImage();
    if (image.isNull()) return QColor(40, 60, 110);
    QRandomGenerator random(2000);
    long long red = 0, green = 0, blue = 0;
    const int samples = 2000;
    for (int i = 0; i < samples; ++i) {
        QColor c = image.pixelColor(random.bounded(image.width()), random.bounded(image.height()));
        red += c.red();
        green += c.green();
        blue += c.blue();
    }
    return QColor(int(red / samples), int(green / samples), int(blue / samples));
}

void SetBackground(QWidget* window, const QPixmap& picture) {
    window->installEventFilter(new BackgroundPainter(window, picture));
    window->update();
}

void ApplyPanel(QGroupBox* box, const QColor& theme) {
    QColor edge = theme.lighter(170);
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { background: rgba(255,255,255,200); border: 1px solid %1; border-radius: 8px;"
        " margin-top: 10px; padding-top: 8px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px;"
        " color: white; background: %2; border-radius: 4px; }")
        .arg(edge.name(), theme.darker(130).name()));
}

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("状态栏"));
    setFixedHeight(25);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 0, 6, 0);
    layout->setSpacing(8);
}

void StatusBar::SetPanes(const QList<Pane>& panes, const QColor& theme) {
    QColor bar = theme.darker(150);
    bar.setAlpha(220);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, bar);
    setPalette(palette);
    setAutoFillBackground(true);
    auto* box = static_cast<QHBoxLayout*>(layout());
    qDeleteAll(m_labels);
    m_labels.clear();
    while (box->count()) delete box->takeAt(0);
    bool stretched = false;
    for (int i = 0; i < panes.size() && i < 4; ++i) {
        const Pane& pane = panes[i];
        if (pane.width == 0) {
            m_labels.append(nullptr);
            continue;
        }
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("状态栏窗格%1").arg(i + 1));
        label->setText(pane.text);
        if (!pane.picture.isNull()) label->setPixmap(pane.picture);
        QFont font(QStringList{QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC")});
        font.setPixelSize(12);
        label->setFont(font);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(pane.colour.name()));
        if (pane.width > 0) {
            // A pane never grows past its width, but gives way on a narrower window.
            label->setMaximumWidth(pane.width);
            box->addWidget(label, 0);
        } else {
            box->addWidget(label, 1);
            stretched = true;
        }
        m_labels.append(label);
    }
    if (!stretched) box->addStretch(1);
}

QLabel* StatusBar::PaneLabel(int index) const { return index < m_labels.size() ? m_labels[index] : nullptr; }

LoadingAnimation::LoadingAnimation(QWidget* parent)
    : QWidget(parent), m_ring(Picture(QStringLiteral("loading"), QSize(32, 32))) {
    setFixedSize(32, 32);
}

void LoadingAnimation::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(360.0 * m_frame / kLoadingFrames);
    painter.drawPixmap(-16, -16, m_ring);
}

void LoadingAnimation::showEvent(QShowEvent*) {
    if (!m_timer) m_timer = startTimer(40);
}

void LoadingAnimation::hideEvent(QHideEvent*) {
    if (m_timer) killTimer(m_timer);
    m_timer = 0;
}

void LoadingAnimation::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_timer) return;
    m_frame = (m_frame + 1) % kLoadingFrames;
    update();
}

}  // namespace lanxi::skin

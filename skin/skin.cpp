#include "skin/skin.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QRandomGenerator>
#include <QSvgRenderer>
#include <QTimerEvent>

#include <algorithm>

static void InitArt() { Q_INIT_RESOURCE(art); }

namespace lanxi::skin {

namespace {

constexpr int kLoadingFrames = 31;

// Paints the background picture when the window paints itself; the window's own painting
// (none for a plain widget) and its children follow.
class BackgroundPainter : public QObject {
public:
    BackgroundPainter(QWidget* window, const QString& name)
        : QObject(window), m_renderer(QStringLiteral(":/art/%1.svg").arg(name)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A hidden window (the login window once signed in, the main window in the tray)
        // keeps no drawing; the next paint makes it again.
        if (event->type() == QEvent::Hide) m_drawn = QPixmap();
        if (event->type() == QEvent::Paint) {
            auto* window = static_cast<QWidget*>(watched);
            if (m_drawn.size() != window->size() * window->devicePixelRatio() || m_drawn.isNull()) Redraw(window);
            QPainter painter(window);
            painter.drawPixmap(0, 0, m_drawn);
        }
        return false;
    }

private:
    void Redraw(QWidget* window) {
        const qreal ratio = window->devicePixelRatio();
        m_drawn = QPixmap(window->size() * ratio);
        m_drawn.setDevicePixelRatio(ratio);
        QSizeF picture = m_renderer.defaultSize();
        QSizeF size = window->size();
        qreal scale = std::max(size.width() / picture.width(), size.height() / picture.height());
        QSizeF covered = picture * scale;
        QPainter painter(&m_drawn);
        m_renderer.render(&painter, QRectF(QPointF((size.width() - covered.width()) / 2,
                                                   (size.height() - covered.height()) / 2), covered));
    }

    QSvgRenderer m_renderer;
    QPixmap m_drawn;
};

}  // namespace

// Each CJK face Qt opens stays mapped, and the kernel maps every touched page with its
// neighbours: Noto Sans CJK (19 MB a weight, one face per region, a bold file beside it)
// keeps megabytes resident per face opened, a 4 MB font far less. One family for every weight
// and size also means one face: Qt draws bold from the regular outlines when a family has no
// bold. Latin text keeps the platform's family.
void UseTextFonts() {
    QFont font = QApplication::font();
    // The family the platform's alias ("Sans Serif") stands for: an alias in a list of
    // families is not looked up, and Latin text would fall through to a CJK font.
    font.setFamilies({QFontInfo(font).family(), QStringLiteral("Droid Sans Fallback"), QStringLiteral("Noto Sans CJK SC")});
    QApplication::setFont(font);
}

// The pictures live in a resource of this static library, registered on first use.
static void EnsureArt() {
    static const bool loaded = (InitArt(), true);
    (void)loaded;
}

QPixmap Picture(const QString& name, QSize size) {
    EnsureArt();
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

QColor ThemeColour(const QString& name) {
    EnsureArt();
    QSvgRenderer renderer(QStringLiteral(":/art/%1.svg").arg(name));
    return ThemeColour(Picture(name, renderer.defaultSize() / 8));
}

void SetBackground(QWidget* window, const QString& name) {
    EnsureArt();
    window->installEventFilter(new BackgroundPainter(window, name));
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
        // Pane texts may come from outside (the latest version): never read as markup.
        label->setTextFormat(Qt::PlainText);
        label->setText(pane.text);
        if (!pane.picture.isNull()) label->setPixmap(pane.picture);
        // SimSun where it is installed, else the application's families (one CJK face).
        QFont font = QApplication::font();
        font.setFamilies(QStringList{QStringLiteral("SimSun")} + font.families());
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

/*
 * The picture window lists the pictures the core returns, shows a preview of the selected one, and
 * uploads local files dropped onto its group box. Every core request goes through CoreCaller, and
 * the reply comes back in a second callable. ShowRows rebuilds the list and clears the preview,
 * then emits listShown. Each selection change fetches that row's bytes, and ShowPreview plays them
 * as an animation or draws them as a still, then emits previewShown. Closing only hides the
 * window.
 */
#include "ui/picture_window.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImageReader>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMovie>
#include <QPixmap>
#include <QUrl>

#include "ui/gbk.h"
#include "ui/window_place.h"
#include "ui_picture_window.h"

namespace lanxi::ui {

namespace {

// Null data or data without URLs gives an empty list, and non-local URLs are skipped.
QStringList LocalFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls()) return paths;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) paths.append(url.toLocalFile());
    return paths;
}

}  // namespace

PictureWindow::PictureWindow(RobotApp& app, QWidget* parent)
    : QWidget(parent, Qt::Window), m_app(app), m_ui(std::make_unique<Ui::PictureWindow>()), m_core(this) {
    m_ui->setupUi(this);
    CloseOnEscape(this);
    setWindowOpacity(220.0 / 255.0);
    m_rows.setColumnCount(2);
    m_rows.setHorizontalHeaderLabels({QStringLiteral("ID"), QStringLiteral("发送代码")});
    QTreeView* list = m_ui->图片列表框;
    list->setModel(&m_rows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnWidth(0, 25);
    list->setColumnWidth(1, 120);
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { Preview(current.isValid() ? current.row() : -1); });

    // The group box is the drop target ("拖放对象1" of the window).
    m_ui->分组框1->setAcceptDrops(true);
    // Drag and drop on the group box are handled in this window's eventFilter.
    m_ui->分组框1->installEventFilter(this);

    connect(m_ui->标签4, &QPushButton::clicked, this, [this] {
        // Disabled until the reply arrives, so two reloads never overlap.
        m_ui->标签4->setEnabled(false);
        m_core.Call([this] { return m_app.ReloadPictures(); },
                    [this](std::vector<PictureRow> rows) {
                        ShowRows(rows);
                        m_ui->标签4->setEnabled(true);
                    });
    });
}

PictureWindow::~PictureWindow() = default;

void PictureWindow::Load() {
    m_core.Call([this] { return m_app.Pictures(); }, [this](std::vector<PictureRow> rows) { ShowRows(rows); });
}

void PictureWindow::Upload(const QStringList& localPaths) {
    if (localPaths.isEmpty()) return;
    std::vector<std::string> paths;
    // The core takes paths as GBK strings.
    for (const QString& path : localPaths) paths.push_back(ToGbk(path));
    m_ui->标签1->setText(QStringLiteral("正在上传…"));
    // The label says the upload is running until the new rows come back.
    m_core.Call([this, paths = std::move(paths)] { return m_app.UploadPictures(paths); },
                [this](std::vector<PictureRow> rows) {
                    m_ui->标签1->setText(QStringLiteral("将图片拖至此上传"));
                    ShowRows(rows);
                });
}

// Ids are list positions, not taken from the rows: three rows are numbered 1, 2, 3.
void PictureWindow::ShowRows(const std::vector<PictureRow>& rows) {
    m_rows.removeRows(0, m_rows.rowCount());
    int number = 1;
    for (const PictureRow& row : rows) {
        auto* id = new QStandardItem(QString::number(number++));
        m_rows.appendRow({id, new QStandardItem(FromGbk(row.Tag))});
    }
    // The old preview belonged to the rows just removed.
    ShowPreview({});
    Q_EMIT listShown();
}

void PictureWindow::Preview(int row) {
    if (row < 0) return;  // no row selected: nothing is fetched
    m_core.Call([this, row] { return m_app.PicturePreview(static_cast<std::size_t>(row)); },
                [this](std::string bytes) { ShowPreview(QByteArray::fromStdString(bytes)); });
}

void PictureWindow::ShowPreview(const QByteArray& bytes) {
    QLabel* box = m_ui->图片框1;
    // The label lets go of the old animation before it is deleted.
    if (m_movie) {
        box->setMovie(nullptr);
        delete m_movie;
        m_movie = nullptr;
    }
    box->clear();
    if (!bytes.isEmpty()) {
        // Whatever picture the service sends: an animation through QMovie, else one frame.
        auto* buffer = new QBuffer(this);
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        auto* movie = new QMovie(buffer, QByteArray(), this);
        buffer->setParent(movie);
        // An invalid or single-frame picture takes the still path, and the movie is deleted with
        // its buffer.
        if (movie->isValid() && movie->frameCount() > 1) {
            m_movie = movie;
            box->setMovie(movie);
            movie->start();
        } else {
            delete movie;
            QPixmap picture;
            if (picture.loadFromData(bytes))
                box->setPixmap(picture.scaled(box->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        }
    }
    // Emitted even for empty or undecodable bytes.
    Q_EMIT previewShown();
}

bool PictureWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->分组框1) {
        if (event->type() == QEvent::DragEnter) {
            auto* drag = static_cast<QDragEnterEvent*>(event);
            // A drag is accepted only when it carries a local file; the event is consumed in every
            // case.
            if (!LocalFiles(drag->mimeData()).isEmpty()) drag->acceptProposedAction();
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            QStringList paths = LocalFiles(drop->mimeData());
            if (!paths.isEmpty()) {
                // A drop without local files is consumed but uploads nothing.
                drop->acceptProposedAction();
                Upload(paths);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PictureWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the close keeps the window, its rows and its preview.
    event->ignore();
    hide();
}

}  // namespace lanxi::ui

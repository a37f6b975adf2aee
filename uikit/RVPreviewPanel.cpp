/*
 * Shows one entry of a list of addresses in a floating window and steps through the list. Setting
 * the list, stepping and resizing an image all lead to showCurrent(), which picks a page for the
 * entry at m_index: image first, then text, then a page of file details. The first two answer
 * false when they cannot show the file, and the next one is tried; the details page takes whatever
 * is left. One window is shared through a guarded pointer, and closing only hides it, so list and
 * position remain.
 */
#include "uikit/RVPreviewPanel.h"

#include "uikit/NSCatImage.h"
#include "uikit/RVQuickLookPanelController.h"
#include "uikit/RVStringsTable.h"

#include <QApplication>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Becomes null by itself when the window is deleted, for instance along with a dialog that had
// become its parent; sharedPreviewPanel() then makes a new one.
QPointer<RVPreviewPanel> s_panel;

// The values are the page numbers in m_pages, so the constructor must insert the pages in this
// order.
enum Page { ImagePage, TextPage, InfoPage };

// The first bytes of a regular file; null when it is none or cannot be read. Opened without
// waiting, so that a pipe or device never blocks the window.
QByteArray readBeginning(const QString &path, qint64 maxBytes)
{
    // O_NONBLOCK lets the open of a pipe without a writer return at once, O_NOCTTY keeps a
    // terminal from becoming the process's controlling one, and O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return {};
    QByteArray data;
    struct stat st {};
    // Asked of the open descriptor, not the path, so what is checked is what is read even if the
    // path is replaced in between.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        data.resize(maxBytes);
        qint64 total = 0;
        // One read may return less than asked for, so it goes on until the limit or the end of the
        // file; an interrupted read is repeated.
        while (total < maxBytes) {
            const ssize_t got = ::read(fd, data.data() + total, size_t(maxBytes - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            total += got;
        }
        data.resize(total);
        // Callers take null as failure; an empty file must give empty but non-null data so that it
        // shows as an empty text.
        if (data.isNull())
            data = QByteArray("");
    }
    ::close(fd);
    return data;
}

} // namespace

RVPreviewPanel *RVPreviewPanel::sharedPreviewPanel()
{
    // The cast is also null when there is no application object at all, so no widget is made too
    // early.
    if (!s_panel && qobject_cast<QApplication *>(QCoreApplication::instance()))
        s_panel = new RVPreviewPanel;
    return s_panel;
}

RVPreviewPanel *RVPreviewPanel::existingPreviewPanel()
{
    return s_panel;
}

RVPreviewPanel::RVPreviewPanel(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("RVPreviewPanel"));
    // An open preview does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(RVLocalizedString(QStringLiteral("Preview")));
    resize(640, 520);

    m_pages = new QStackedWidget(this);
    m_image = new QLabel(m_pages);
    m_image->setAlignment(Qt::AlignCenter);
    // Otherwise the label would ask for at least the size of its picture, and the window could not
    // be made smaller than the image shown.
    m_image->setMinimumSize(1, 1);
    m_text = new QPlainTextEdit(m_pages);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto *info = new QWidget(m_pages);
    auto *infoLayout = new QVBoxLayout(info);
    m_infoIcon = new QLabel(info);
    m_infoIcon->setAlignment(Qt::AlignCenter);
    m_infoName = new QLabel(info);
    m_infoName->setAlignment(Qt::AlignCenter);
    m_infoName->setWordWrap(true);
    QFont bold = m_infoName->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.3);
    m_infoName->setFont(bold);
    m_infoDetails = new QLabel(info);
    m_infoDetails->setAlignment(Qt::AlignCenter);
    // Plain text here and on the labels below, so that a file name containing markup is shown
    // literally.
    m_infoDetails->setTextFormat(Qt::PlainText);
    m_infoName->setTextFormat(Qt::PlainText);
    infoLayout->addStretch();
    infoLayout->addWidget(m_infoIcon);
    infoLayout->addWidget(m_infoName);
    infoLayout->addWidget(m_infoDetails);
    infoLayout->addStretch();

    m_pages->insertWidget(ImagePage, m_image);
    m_pages->insertWidget(TextPage, m_text);
    m_pages->insertWidget(InfoPage, info);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    m_position = new QLabel(this);
    m_position->setTextFormat(Qt::PlainText);
    m_previous = new QToolButton(this);
    m_previous->setArrowType(Qt::LeftArrow);
    m_previous->setObjectName(QStringLiteral("previous"));
    m_next = new QToolButton(this);
    m_next->setArrowType(Qt::RightArrow);
    m_next->setObjectName(QStringLiteral("next"));
    connect(m_previous, &QToolButton::clicked, this, &RVPreviewPanel::showPrevious);
    connect(m_next, &QToolButton::clicked, this, &RVPreviewPanel::showNext);

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_previous);
    bar->addWidget(m_next);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_position);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_pages, 1);
}

void RVPreviewPanel::setURLs(const QList<QUrl> &urls, int currentIndex)
{
    m_urls = urls;
    // With three entries, 7 becomes 2 and -1 becomes 0. The empty list is handled apart because
    // std::clamp needs an upper bound not below the lower one.
    m_index = urls.isEmpty() ? 0 : std::clamp(currentIndex, 0, int(urls.size()) - 1);
    showCurrent();
}

void RVPreviewPanel::showNext()
{
    // Stops at the last entry without wrapping round, matching the disabled arrow button.
    if (m_index + 1 < m_urls.size()) {
        ++m_index;
        showCurrent();
    }
}

void RVPreviewPanel::showPrevious()
{
    if (m_index > 0) {
        --m_index;
        showCurrent();
    }
}

// Moves the window under the active modal dialog, or frees it when there is none, before showing
// it. The flags are passed along because setParent() without them would turn the window into a
// plain child inside the dialog. A dialog that is itself inside this window is not taken as
// parent, which would close a circle.
void RVPreviewPanel::makeKeyAndOrderFront(int effect)
{
    Q_UNUSED(effect);
    // A window outside a running modal dialog would be blocked by it: go with the dialog.
    QWidget *modal = QApplication::activeModalWidget();
    // Without one, it stands alone again (a dialog it went with may be hidden by now).
    if (modal && modal != this && modal != parentWidget() && !isAncestorOf(modal))
        setParent(modal, windowFlags());
    else if (!modal && parentWidget())
        setParent(nullptr, windowFlags());
    // Needed even if the window was open: changing the parent hides it.
    show();
    raise();
    activateWindow();
}

void RVPreviewPanel::closePanel()
{
    hide();
}

bool RVPreviewPanel::isOpen() const
{
    return isVisible();
}

void RVPreviewPanel::setDelegate(RVQuickLookPanelController *delegate)
{
    // Not owned; the guarded pointer reads as null once the controller is destroyed.
    m_delegate = delegate;
}

QString RVPreviewPanel::shownTitle() const
{
    return m_title->text();
}

void RVPreviewPanel::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Left: showPrevious(); return;
    case Qt::Key_Right: showNext(); return;
    case Qt::Key_Escape:
    case Qt::Key_Space: closePanel(); return;
    default: QWidget::keyPressEvent(event);
    }
}

void RVPreviewPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The picture was made for the old size and has to be loaded again; text wraps by itself and
    // the details page does not depend on the size. A hidden window skips the work.
    if (m_shown == Shown::Image && isVisible())
        showCurrent();
}

void RVPreviewPanel::showCurrent()
{
    m_previous->setEnabled(m_index > 0);
    m_next->setEnabled(m_index + 1 < m_urls.size());
    // Must come before m_urls is indexed below; the emptied image page serves as the blank page.
    if (m_urls.isEmpty()) {
        m_title->clear();
        m_position->clear();
        m_image->clear();
        m_pages->setCurrentIndex(ImagePage);
        m_shown = Shown::Nothing;
        return;
    }
    m_position->setText(RVLocalizedString(QStringLiteral("%1 of %2")).arg(m_index + 1).arg(m_urls.size()));
    const QUrl url = m_urls[m_index];
    // Empty for an address that is not a local file, which skips both the image and the text
    // attempt.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    m_title->setText(path.isEmpty() ? url.toDisplayString() : QFileInfo(path).fileName());
    if (!path.isEmpty()) {
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
        // A file with an image type that cannot be decoded goes on to the text check, which it
        // passes if its type also derives from text/plain.
        if (mime.name().startsWith(QStringLiteral("image/")) && showImage(path))
            return;
        if (mime.inherits(QStringLiteral("text/plain")) && showText(path))
            return;
    }
    showInfo(path.isEmpty() ? url.toDisplayString() : path);
}

bool RVPreviewPanel::showImage(const QString &path)
{
    // The room of the page stack, but at least 64 each way, so a tiny window still asks for a
    // usable picture: 40 x 300 becomes 64 x 300.
    const QSize room = m_pages->size().expandedTo(QSize(64, 64));
    const QImage image = NSCatImage::imageWithPath(path, QSizeF(room));
    if (image.isNull())
        return false;
    m_image->setPixmap(QPixmap::fromImage(image));
    m_pages->setCurrentIndex(ImagePage);
    m_shown = Shown::Image;
    return true;
}

bool RVPreviewPanel::showText(const QString &path)
{
    const QByteArray data = readBeginning(path, kMaxTextBytes);
    if (data.isNull())
        return false;
    // Bytes that are not valid UTF-8, such as a character split at the size limit, show as
    // replacement characters.
    m_text->setPlainText(QString::fromUtf8(data));
    m_pages->setCurrentIndex(TextPage);
    m_shown = Shown::Text;
    return true;
}

void RVPreviewPanel::showInfo(const QString &path)
{
    const QFileInfo info(path);
    QIcon icon;
    if (info.exists())
        icon = QFileIconProvider().icon(info);
    // Falls back step by step: the desktop's icon for the file, then a folder or generic document
    // icon, and the folder icon once more if the theme has no document icon.
    if (icon.isNull())
        icon = info.isDir() ? NSCatImage::appleGenericFolderIcon() : QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull())
        icon = NSCatImage::appleGenericFolderIcon();
    m_infoIcon->setPixmap(icon.pixmap(128, 128));
    // The name is empty for a path ending in a slash, such as the root folder; the path itself is
    // shown then.
    m_infoName->setText(info.fileName().isEmpty() ? path : info.fileName());
    QStringList details;
    if (info.exists()) {
        const QLocale locale;
        // Folders get only the date line.
        if (info.isFile())
            details << RVLocalizedString(QStringLiteral("Size: %1")).arg(locale.formattedDataSize(info.size()));
        details << RVLocalizedString(QStringLiteral("Modified: %1"))
                       .arg(locale.toString(info.lastModified(), QLocale::LongFormat));
    } else {
        details << RVLocalizedString(QStringLiteral("This item cannot be found."));
    }
    m_infoDetails->setText(details.join(QLatin1Char('\n')));
    m_pages->setCurrentIndex(InfoPage);
    m_shown = Shown::Info;
}

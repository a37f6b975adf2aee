#include "uikit/RVMessageBox.h"
#include "uikit/RVStringsTable.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>

namespace {
// Room a title bar takes besides the title: the window's icon and its close, minimise and
// maximise buttons, with the bar's margins.
constexpr int kTitleBarRoom = 150;
} // namespace

RVMessageBox::RVMessageBox(QWidget *parent)
    : QMessageBox(parent)
{
    setWindowTitle(productName());
    fitTitle();
}

RVMessageBox::RVMessageBox(Icon icon, const QString &text, StandardButtons buttons, QWidget *parent, Qt::WindowFlags flags)
    : QMessageBox(icon, productName(), text, buttons, parent, flags)
{
    fitTitle();
}

QString RVMessageBox::productName()
{
    return RVLocalizedString(QStringLiteral("Ravlo Backup"));
}

int RVMessageBox::widthForTitle(const QWidget *box, const QString &title)
{
    QFont font = box->font();
    font.setBold(true); // title bars draw their text bold, or near it
    int width = QFontMetrics(font).horizontalAdvance(title) + kTitleBarRoom;
    if (const QScreen *screen = box->screen() ? box->screen() : QGuiApplication::primaryScreen())
        width = qMin(width, screen->availableGeometry().width() * 3 / 4);
    return width;
}

void RVMessageBox::setInformativeTextWithPath(const QString &text, const QString &placeholder, const QString &path)
{
    const qsizetype at = text.indexOf(placeholder);
    int room = 600;
    if (const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen())
        room = qMin(room, screen->availableGeometry().width() / 2);
    if (at < 0 || QFontMetrics(font()).horizontalAdvance(path) > room) {
        setInformativeText(QString(text).replace(placeholder, path));
        return;
    }
    // The words before the path, the path with the marks that close it (a quote, a full
    // stop) on an unbreakable line, and the words after it.
    QString lead = text.left(at).trimmed();
    QString opening;
    if (lead.endsWith(QLatin1Char('"')) || lead.endsWith(QChar(0x201C))) {
        opening = lead.right(1);
        lead = lead.chopped(1).trimmed();
    }
    const QString after = text.mid(at + placeholder.size());
    qsizetype space = 0;
    while (space < after.size() && !after.at(space).isSpace())
        ++space;
    QString html = QStringLiteral("<p>%1</p><p style=\"white-space:pre\">%2</p>")
                       .arg(lead.toHtmlEscaped(), (opening + path + after.left(space)).toHtmlEscaped());
    const QString trailing = after.mid(space).trimmed();
    if (!trailing.isEmpty())
        html += QStringLiteral("<p>%1</p>").arg(trailing.toHtmlEscaped());
    setInformativeText(html);
}

void RVMessageBox::showEvent(QShowEvent *event)
{
    fitTitle();
    QMessageBox::showEvent(event);
}

void RVMessageBox::changeEvent(QEvent *event)
{
    QMessageBox::changeEvent(event);
    if (event->type() == QEvent::WindowTitleChange || event->type() == QEvent::FontChange)
        fitTitle();
}

void RVMessageBox::fitTitle()
{
    if (!m_titleRoom) {
        m_titleRoom = new QWidget(this);
        m_titleRoom->setObjectName(QStringLiteral("titleRoom"));
        m_titleRoom->setFixedHeight(0);
    }
    m_titleRoom->setMinimumWidth(widthForTitle(this, windowTitle()));
    auto *grid = qobject_cast<QGridLayout *>(layout());
    if (grid && grid->indexOf(m_titleRoom) < 0)
        grid->addWidget(m_titleRoom, grid->rowCount(), 0, 1, -1); // a last row of no height
}

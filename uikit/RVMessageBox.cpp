#include "uikit/RVMessageBox.h"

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
    fitTitle();
}

RVMessageBox::RVMessageBox(Icon icon, const QString &title, const QString &text, StandardButtons buttons, QWidget *parent,
                           Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags)
{
    fitTitle();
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

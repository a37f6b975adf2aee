/*
 * Draws required bytes against free bytes as a bar, and switches to a plain text page when the
 * free size is negative. Both setters store a number and call refresh(), which redraws the page,
 * marks, bar and colour from the two stored sizes, so they may be called in either order.
 * updateRequiredSize() sums a filter list and goes through the same setter.
 */
#include "app/Views/Setup/RVDiskFreeSpaceController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Core/RVConversionUtilities.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The bar counts in units small enough for its int range.
constexpr int kSteps = 1000;
} // namespace

RVDiskFreeSpaceController::RVDiskFreeSpaceController(QWidget *parent)
    : QWidget(parent)
    , m_tabView(new QStackedWidget(this))
    , m_level(new QProgressBar)
    , m_half(new QLabel)
    , m_full(new QLabel)
    , m_required(new QLabel)
{
    setObjectName(QStringLiteral("diskFreeSpaceView"));
    auto *gauge = new QWidget;
    gauge->setObjectName(QStringLiteral("diskFreeSpace"));
    m_level->setObjectName(QStringLiteral("levelIndicator"));
    m_level->setRange(0, kSteps);
    m_level->setTextVisible(false);
    m_level->setEnabled(false); // display only
    m_level->setMaximumHeight(14);
    m_half->setAlignment(Qt::AlignHCenter);
    m_full->setAlignment(Qt::AlignRight);
    m_required->setObjectName(QStringLiteral("requiredSize"));
    auto *grid = new QGridLayout(gauge);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(m_level, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("0")), 1, 0);
    grid->addWidget(m_half, 1, 1);
    grid->addWidget(m_full, 1, 2);
    auto *none = new QLabel(RVAppStrings::text("The free space of the destination is unknown."));
    none->setObjectName(QStringLiteral("noDiskFreeSpace"));
    // The order matters: refresh() picks the gauge as page 0 and the text as page 1.
    m_tabView->addWidget(gauge);
    m_tabView->addWidget(none);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabView);
    layout->addWidget(m_required);
    // The fields start with 262144000 bytes free and 0 required, so a new gauge opens on page 0
    // with an empty bar.
    refresh();
}

QString RVDiskFreeSpaceController::dataSizeToString(qint64 bytes)
{
    return RVConversionUtilities::dataSizeToString(double(bytes));
}

QString RVDiskFreeSpaceController::currentPage() const
{
    return m_tabView->currentWidget()->objectName();
}

void RVDiskFreeSpaceController::setDiskFreeSize(qint64 bytes)
{
    m_diskFreeSize = bytes;
    refresh();
}

void RVDiskFreeSpaceController::setRequiredSize(qint64 bytes)
{
    m_requiredSize = bytes;
    refresh();
}

void RVDiskFreeSpaceController::updateRequiredSize(const RVBackupFilterArray &inclusions)
{
    qint64 size = 0;
    qint64 files = 0;
    for (const auto &f : inclusions) {
        // Null and inactive filters add nothing, so switching a rule off lowers the sum.
        if (!f || !f->isActive())
            continue;
        size += f->fileTallyTotalSize();
        files += f->fileTallyNoOfFiles();
    }
    setRequiredSize(size);
    // A negative file count would wrap to a huge number as quint64, so it is raised to 0 first.
    const QString tip = RVAppStrings::text("Total size: %1 (%2)")
                            .arg(dataSizeToString(size), RVConversionUtilities::countOf(quint64(std::max<qint64>(files, 0)), "file", "files"));
    m_level->setToolTip(tip);
    m_required->setText(tip);
}

int RVDiskFreeSpaceController::level() const
{
    if (m_diskFreeSize < 0)
        return 0;
    // The higher limit is tested first, because a size past 99 % passes the 90 % test too. With
    // 1000 bytes free, 950 gives 1 and 995 gives 2.
    if (double(m_requiredSize) >= 0.99 * double(m_diskFreeSize))
        return 2;
    if (double(m_requiredSize) >= 0.9 * double(m_diskFreeSize))
        return 1;
    return 0;
}

void RVDiskFreeSpaceController::refresh()
{
    if (m_diskFreeSize < 0) {
        m_tabView->setCurrentIndex(1);
        return;
    }
    m_tabView->setCurrentIndex(0);
    m_half->setText(dataSizeToString(m_diskFreeSize / 2));
    m_full->setText(dataSizeToString(m_diskFreeSize));
    // Zero free space must not become a divisor: the bar is then full if anything is required,
    // else empty. Otherwise 50 of 200 bytes gives 0.25 and the value 250, while 300 of 200 gives
    // 1.5, which the bound below cuts to 1.0 and the value 1000.
    const double fraction = m_diskFreeSize > 0 ? double(m_requiredSize) / double(m_diskFreeSize) : (m_requiredSize > 0 ? 1.0 : 0.0);
    m_level->setValue(int(qBound(0.0, fraction, 1.0) * kSteps));
    // Indexed by level(), so it needs one colour for each level, in the order 0, 1, 2.
    static const char *colours[] = {"#3a8f3a", "#d9a400", "#c62828"};
    m_level->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: %1; }").arg(QLatin1String(colours[level()])));
}

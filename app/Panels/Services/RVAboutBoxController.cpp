#include "app/Panels/Services/RVAboutBoxController.h"

#include "app/Core/RVAppStrings.h"
#include "app/Panels/Services/RVLicensePanelController.h"
#include "kit/Utils/NSVersioning.h"
#include "kit/devices/RVDevicesFactory.h"
#include "kit/devices/RVGenericDevice.h"
#include "uikit/NSCatImage.h"
#include "uikit/RVDeviceUIProtocol.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Turns null when the window is destroyed, which makes the next aboutBoxController call build a
// new one with a fresh plug-in list.
QPointer<RVAboutBoxController> g_aboutBox;
}

RVAboutBoxController *RVAboutBoxController::aboutBoxController()
{
    if (!g_aboutBox)
        g_aboutBox = new RVAboutBoxController;
    return g_aboutBox;
}

RVAboutBoxController::RVAboutBoxController()
    : RVWindowController(nullptr)
    , m_name(new QLabel(this))
    , m_version(new QLabel(this))
    , m_copyright(new QLabel(this))
    , m_table(new QTableWidget(0, 2, this))
{
    setObjectName(QStringLiteral("aboutBox"));
    // Needs the labels and the table made in the initializer list. It is meant to run once per
    // window, as it installs the layout and a widget accepts only one.
    windowDidLoad();
}

RVAboutBoxController::~RVAboutBoxController() = default;

QString RVAboutBoxController::kindNameWithoutSetUp(const QString &classId, const QString &className)
{
    // Kinds whose plug-in brings no set-up views of its own, by the names users know them by.
    static const QHash<QString, const char *> known = {
        {QStringLiteral("12AC8995-2DBC-47E7-B90B-FA83D0239C8F"), "FTP Server"},
        {QStringLiteral("3D04586E-821F-4BA9-A55F-74A6CC2177D2"), "Shutterfly"},
        {QStringLiteral("D920133B-313A-4D0C-B48A-B72223F7C711"), "Flickr"},
    };
    // The table's keys are in upper case, so the id is converted before the lookup. An unknown id
    // yields a null pointer and falls through to the class name.
    if (const char *name = known.value(classId.toUpper()))
        return RVAppStrings::text(name);
    // Otherwise the class's name without its prefix and the words every plug-in class carries.
    QString name = className;
    if (name.startsWith(QLatin1String("RV")))
        name.remove(0, 2);
    // Each suffix is tried once, "Target" before "Device", so "RVSampleDeviceTarget" becomes
    // "Sample" but "RVSampleTargetDevice" only "SampleTarget". The size test stops a name from
    // being cut to nothing: "RVDevice" gives "Device".
    for (const QLatin1String suffix : {QLatin1String("Target"), QLatin1String("Device")})
        if (name.endsWith(suffix) && name.size() > suffix.size())
            name.chop(suffix.size());
    return name;
}

QList<RVAboutBoxController::PluginRow> RVAboutBoxController::installedPlugins()
{
    QList<PluginRow> rows;
    RVDevicesFactory &factory = RVDevicesFactory::sharedInstance();
    for (const QString &classId : factory.knownDeviceClassIds()) {
        if (classId.compare(hiddenDeviceClassId(), Qt::CaseInsensitive) == 0)
            continue;
        // The device is made just to be questioned, and this reference to it ends with the loop
        // pass. A class for which the factory returns null gets no row.
        const std::shared_ptr<RVGenericDevice> device = factory.instanceForDeviceClassId(classId);
        if (!device)
            continue;
        PluginRow row;
        // Without a UI object both image and name stay empty. The checks below test each value on
        // its own, so a UI object that returns only one of them still gets the other filled in.
        if (RVDeviceUIProtocol *ui = RVDeviceUIProtocol::fromObject(device->deviceUI().get())) {
            row.image = ui->deviceImage();
            row.name = ui->name();
        }
        if (row.name.isEmpty())
            row.name = kindNameWithoutSetUp(classId, device->className());
        row.version = device->versionString();
        // An em dash marks a plug-in without a version, so the cell does not look like a loading
        // error.
        if (row.version.isEmpty())
            row.version = QStringLiteral("\u2014");
        if (row.image.isNull())
            row.image = NSCatImage::themeIcon(QStringLiteral("drive-harddisk"));
        rows.append(row);
    }
    return rows;
}

void RVAboutBoxController::windowDidLoad()
{
    const QString name = RVAppStrings::text("Ravlo Backup");
    setWindowTitle(RVAppStrings::text("About %1").arg(name));
    m_name->setObjectName(QStringLiteral("applicationsName"));
    m_name->setText(name);
    QFont big = m_name->font();
    // Scales the label's own font, so the heading follows the user's font size: 10 points become
    // 16.
    big.setPointSizeF(big.pointSizeF() * 1.6);
    big.setBold(true);
    m_name->setFont(big);
    m_name->setAlignment(Qt::AlignCenter);
    m_version->setObjectName(QStringLiteral("versionString"));
    QString shortVersion = NSVersioning::version();
    const QString build = NSVersioning::build();
    if (!build.isEmpty() && shortVersion.endsWith(QLatin1Char('.') + build))
        shortVersion.chop(build.size() + 1);
    m_version->setText(RVAppStrings::text("Version %1 (%2)").arg(shortVersion, build));
    m_version->setAlignment(Qt::AlignCenter);
    m_copyright->setObjectName(QStringLiteral("copyrightString"));
    m_copyright->setText(RVAppStrings::text("Copyright \u00a9 The Ravlo developers. All rights reserved."));
    m_copyright->setAlignment(Qt::AlignCenter);

    auto *icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    icon->setAlignment(Qt::AlignCenter);

    m_table->setObjectName(QStringLiteral("installedPluginsTableView"));
    m_table->setHorizontalHeaderLabels({RVAppStrings::text("Installed Plug-ins"), RVAppStrings::text("Version")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setIconSize(QSize(32, 32));
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    QFont small = m_table->font();
    // One point smaller than the table's font but never below 7: 10 becomes 9, and 7.5 becomes 7.
    small.setPointSizeF(qMax(7.0, small.pointSizeF() - 1));
    const QList<PluginRow> rows = installedPlugins();
    // The rows must exist before setItem, which needs a valid row index. The table then owns the
    // items and deletes them.
    m_table->setRowCount(int(rows.size()));
    for (int i = 0; i < rows.size(); ++i) {
        auto *name = new QTableWidgetItem(rows[i].image, rows[i].name);
        name->setFont(small);
        auto *version = new QTableWidgetItem(rows[i].version);
        version->setFont(small);
        version->setTextAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        m_table->setItem(i, 0, name);
        m_table->setItem(i, 1, version);
        m_table->setRowHeight(i, 40);
    }

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *license = buttons->addButton(RVAppStrings::text("License..."), QDialogButtonBox::ActionRole);
    license->setObjectName(QStringLiteral("licenseButton"));
    QPushButton *ok = buttons->addButton(RVAppStrings::text("OK"), QDialogButtonBox::AcceptRole);
    connect(license, &QPushButton::clicked, this, &RVAboutBoxController::onLicense);
    connect(ok, &QPushButton::clicked, this, &RVAboutBoxController::closeWindow);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(icon);
    layout->addWidget(m_name);
    layout->addWidget(m_version);
    layout->addWidget(m_copyright);
    // The stretch factor gives the table the extra height when the window grows.
    layout->addWidget(m_table, 1);
    layout->addWidget(buttons);
    resize(420, 420);
}

void RVAboutBoxController::onLicense()
{
    RVLicensePanelController::licensePanelOnWindow(this);
}

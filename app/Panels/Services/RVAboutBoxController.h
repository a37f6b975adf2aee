#pragma once
// The about box: the application's name, version and copyright, and the installed
// destination plug-ins with their versions. One per process, made on first use and released
// when closed.

#include "app/Views/RVWindowController.h"

#include <QIcon>
#include <QList>

class QLabel;
class QTableWidget;

class RVAboutBoxController : public RVWindowController {
    Q_OBJECT
public:
    struct PluginRow {
        QIcon image;
        QString name;
        QString version;
    };

    static RVAboutBoxController *aboutBoxController();
    ~RVAboutBoxController() override;

    // The rows: one per device class the factory knows, in its order, without the hidden
    // class and without classes that cannot be made.
    static QList<PluginRow> installedPlugins();
    // The name of a kind whose plug-in has no set-up views (and so no name of its own).
    static QString kindNameWithoutSetUp(const QString &classId, const QString &className);
    static QString hiddenDeviceClassId() { return QStringLiteral("71F4B7BA-1A8F-4FEA-8FE5-FD63F9DD4FE1"); }

    QTableWidget *installedPluginsTableView() const { return m_table; }
    QLabel *versionString() const { return m_version; }
    void onLicense();

private:
    RVAboutBoxController();
    void windowDidLoad();

    QLabel *m_name;
    QLabel *m_version;
    QLabel *m_copyright;
    QTableWidget *m_table;
};

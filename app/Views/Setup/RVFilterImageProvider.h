#pragma once
// The icon beside a backup filter in the selection views: by instance id for the predefined
// picks (the home folder and its standard folders, file types), by class for quick picks and
// folders, otherwise none. Each answer also says which rule chose it, so the choice can be
// checked where no icon theme is installed. Icons are not cached here.

#include "kit/Filters/RVBackupFilter.h"

#include <QIcon>

class RVFilterImageProvider {
public:
    struct Choice {
        enum class Rule { None, Path, FileType, Application, AlbumThumbnail, QuickPick, Folder };
        Rule rule = Rule::None;
        QString source; // the path, extension or application behind the icon
        QIcon icon;
    };

    static RVFilterImageProvider &sharedInstance();

    QIcon imageForFilter(const RVBackupFilter *filter) const { return choiceForFilter(filter).icon; }
    Choice choiceForFilter(const RVBackupFilter *filter) const;

    // The icon of a file or folder, of a file extension, of an installed application (by its
    // desktop id); null icons when none can be found.
    static QIcon pathIcon(const QString &path);
    static QIcon typeIcon(const QString &extension);
    static QIcon applicationIcon(const QString &desktopId, QString *foundPath = nullptr);

private:
    RVFilterImageProvider() = default;
};

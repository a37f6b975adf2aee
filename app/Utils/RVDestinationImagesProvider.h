#pragma once
// Pictures of plan destinations, cached per plan as "<plan id>.png" in the user's destination
// images folder: a cached picture when there is one; else, when the destination's mount path is
// a folder here, the icon of the kind of volume it lies on (cached); else the destination
// plug-in's own picture, or a plain disk.
//
// A plan id becomes a file name only when it is made of letters, digits, '-' and '_' (at most
// 128): any other id is served without the cache.

#include "platform/values/PlistValue.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class RVDestinationImagesProvider {
public:
    static RVDestinationImagesProvider &sharedInstance();

    // `planInfo` is a plan's record in dictionary form ("id", "DeviceInfo").
    QImage imageForBackupPlan(const RVDictionary &planInfo);
    QImage imageWithId(const QString &imageId) const;
    bool setImage(const QImage &image, const QString &imageId);
    // Deletes every cached picture but those of `ids`. Call it only with a list the daemon
    // really gave: an empty list empties the cache.
    void purgeNotNeededImagesUsingIds(const QStringList &ids);
    // Empty when the id cannot name a file.
    QString imagePathForId(const QString &imageId) const;
    static bool isUsableImageId(const QString &imageId);

    QString folder() const { return m_folder; }
    void setFolder(const QString &folder) { m_folder = folder; }

    // The destination plug-in's own picture of a device dictionary (set by the program, which
    // knows the set-up plug-ins); none by default.
    using PluginImage = std::function<QImage(const RVDictionary &deviceInfo)>;
    void setPluginImage(PluginImage lookup) { m_pluginImage = std::move(lookup); }

    static constexpr int kImageSize = 128;

private:
    RVDestinationImagesProvider();
    QString m_folder;
    PluginImage m_pluginImage;
};

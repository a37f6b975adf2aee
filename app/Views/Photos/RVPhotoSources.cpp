/*
 * Wraps each chosen source in a group with a file-type qualifier, and reads such groups back into
 * the device settings for Flickr. Both directions rely on one layout: the source is the group's
 * first child and the qualifier follows it. The format strings hold the file types, so the format
 * passed to wrapSources decides which pictures a group accepts.
 */
#include "RVPhotoSources.h"

#include "kit/Filters/RVGroupFilter.h"
#include "kit/Filters/RVQualifierFilter.h"
#include "kit/Filters/RViPhotoAlbumFilter.h"
#include "kit/Filters/RViPhotoAllAlbumsFilter.h"
#include "kit/Filters/RViPhotoFilter.h"
#include "kit/devices/RVDeviceSettingsKeys.h"

QString RVPhotoSources::flickrQualifierFormat()
{
    return QStringLiteral("(node.name.pathExtension.lowercaseString = 'jpg') or (node.name.pathExtension.lowercaseString = 'jpeg') or")
        + QStringLiteral("(node.name.pathExtension.lowercaseString = 'png') or")
        + QStringLiteral("(node.name.pathExtension.lowercaseString = 'gif') or")
        + QStringLiteral("(node.name.pathExtension.lowercaseString = 'tif') or (node.name.pathExtension.lowercaseString = 'tiff')");
}

// Narrower than the Flickr format: a.jpg and A.JPG pass both, since the extension is lowercased
// before the comparison, while a.png passes only the Flickr one.
QString RVPhotoSources::shutterflyQualifierFormat()
{
    return QStringLiteral("(node.name.pathExtension.lowercaseString = 'jpg') or (node.name.pathExtension.lowercaseString = 'jpeg')");
}

RVBackupFilterArray RVPhotoSources::wrapSources(const RVBackupFilterArray &sources, const QString &qualifierFormat)
{
    RVBackupFilterArray groups;
    if (sources.empty())
        return groups;
    const RVBackupFilterPtr qualifier = RVQualifierFilter::qualifierFilterWithQualifier(qualifierFormat);
    for (const RVBackupFilterPtr &source : sources) {
        if (!source)
            continue;
        // The source has to come first, because flickrSettingsForInclusions and the tally's
        // countGroup look at children().front(). Set as an and-filter, the group takes a file only
        // if source and qualifier both do.
        auto group = RVGroupFilter::groupFilterWithChildren({source, qualifier});
        group->setIsInclusion(true);
        group->setIsAndFilter(true);
        group->setName(source->name());
        groups.push_back(group);
    }
    return groups;
}

RVDictionary RVPhotoSources::flickrSettingsForInclusions(const RVBackupFilterArray &inclusions)
{
    bool libraryChosen = false;
    bool allAlbums = false;
    RVArray albumIds;
    RVArray folders;
    for (const RVBackupFilterPtr &group : inclusions) {
        if (!group || group->children().empty() || !group->isActive())
            continue;
        const RVBackupFilterPtr source = group->children().front();
        if (std::dynamic_pointer_cast<RViPhotoFilter>(source)) {
            libraryChosen = true;
            for (const RVBackupFilterPtr &child : source->children()) {
                if (std::dynamic_pointer_cast<RViPhotoAllAlbumsFilter>(child) && child->isActive())
                    allAlbums = true;
                else if (auto album = std::dynamic_pointer_cast<RViPhotoAlbumFilter>(child); album && album->isActive())
                    albumIds.append(album->iPhotoAlbumId());
            }
        } else if (std::dynamic_pointer_cast<RViPhotoAllAlbumsFilter>(source)) {
            libraryChosen = true;
            allAlbums = true;
        } else {
            for (const QString &folder : source->rootDirectories())
                if (!folders.contains(folder))
                    folders.append(folder);
        }
    }
    RVDictionary settings;
    settings.insert(QLatin1String(RVDeviceFlickriPhotoSmartpickSelected), libraryChosen);
    // The album list is left out when all albums are active, even if two single albums are active
    // beside them. With the library chosen but no album active, the key is present with an empty
    // list, which differs from a missing key.
    if (libraryChosen && !allAlbums)
        settings.insert(QLatin1String(RVDeviceFlickriPhotoAlbumIds), albumIds);
    settings.insert(QLatin1String(RVDeviceFlickrFolders), folders);
    return settings;
}

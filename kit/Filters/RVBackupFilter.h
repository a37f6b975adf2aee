#pragma once
// The root of all backup filters. A filter answers, for one file or folder, whether a plan
// covers it: 1 include, 0 exclude, -1 no opinion. Callers take an item only on 1; the
// difference between 0 and -1 matters inside group filters.
//
// Filters are shared (std::shared_ptr) and are stored and exchanged in their dictionary form,
// whose "classId" names the concrete class (RVFiltersFactory rebuilds them). Judging changes
// nothing in a filter, so one filter may judge from several threads; only the tally
// operations change the tally counters.

#include "kit/Filters/RVBackupFilterItem.h"
#include "platform/coding/RVCoder.h"
#include "platform/values/PlistValue.h"

#include <QStringList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

using RVFilterVerdict = int8_t;
inline constexpr RVFilterVerdict RVFilterInclude = 1;
inline constexpr RVFilterVerdict RVFilterExclude = 0;
inline constexpr RVFilterVerdict RVFilterNoOpinion = -1;

inline constexpr char RVBackupFilter_ClassId[] = "classId";
inline constexpr char RVBackupFilter_InstanceId[] = "instanceId";
inline constexpr char RVBackupFilter_Name[] = "name";
inline constexpr char RVBackupFilter_LongDescription[] = "longDescription";
inline constexpr char RVBackupFilter_IconData[] = "iconData";
inline constexpr char RVBackupFilter_IsActive[] = "isActive";
inline constexpr char RVBackupFilter_IsInclusion[] = "isInclusion";
inline constexpr char RVBackupFilter_IsEditable[] = "isEditable";
inline constexpr char RVBackupFilter_IsVisible[] = "isVisible";
inline constexpr char RVBackupFilter_Children[] = "children";
inline constexpr char RVBackupFilter_IsAndFilter[] = "isAndFilter";
inline constexpr char RVBackupFilter_Directory[] = "directory";
inline constexpr char RVBackupFilter_Exclusions[] = "exclusions";
inline constexpr char RVBackupFilter_RelPath[] = "relPath";
inline constexpr char RVBackupFilter_FileName[] = "fileName";
inline constexpr char RVBackupFilter_Extensions[] = "extensions";
inline constexpr char RVBackupFilter_FileTypes[] = "fileTypes";
inline constexpr char RVBackupFilter_CreatorCode[] = "creatorCode";
inline constexpr char RVBackupFilter_FileSize[] = "fileSize";
inline constexpr char RVBackupFilter_SizeUnit[] = "sizeUnit";
inline constexpr char RVBackupFilter_SizeIsLess[] = "sizeIsLess";
inline constexpr char RVBackupFilter_Qualifier[] = "qualifier";
inline constexpr char RVBackupFilter_QuickPickInfo[] = "quickPickInfo";
inline constexpr char RVBackupFilter_iPhotoRootDirectory[] = "iPhotoRootDirectory";
inline constexpr char RVBackupFilter_iPhotoAllAlbumsRootDirectory[] = "iPhotoRootDirectory";
inline constexpr char RVBackupFilter_iPhotoAlbumsDataRelPath[] = "iPhotoAlbumsDataRelPath";
inline constexpr char RVBackupFilter_iPhotoAllAlbumsDataRelPath[] = "iPhotoAlbumsDataRelPath";
inline constexpr char RVBackupFilter_iPhotoAlbumId[] = "iPhotoAlbumId";

// Name of the exception raised for broken preconditions.
inline constexpr char kRVInternalInconsistencyException[] = "NSInternalInconsistencyException";

class RVBackupFilter;
using RVBackupFilterPtr = std::shared_ptr<RVBackupFilter>;
using RVBackupFilterArray = std::vector<RVBackupFilterPtr>;

class RVBackupFilter : public std::enable_shared_from_this<RVBackupFilter> {
public:
    // Defaults: a new GUID as instance id, active, inclusion, editable, visible.
    RVBackupFilter();
    virtual ~RVBackupFilter();
    RVBackupFilter(const RVBackupFilter &) = delete;
    RVBackupFilter &operator=(const RVBackupFilter &) = delete;

    static RVBackupFilterPtr backupFilter();
    // Always a base filter, whatever the dictionary's class id.
    static RVBackupFilterPtr backupFilterWithDictionary(const RVDictionary &dict);

    // The class id of this class (the base class has none: a null string) and of the
    // object's own class.
    static QString classId() { return QString(); }
    virtual QString filterClassId() const { return classId(); }
    virtual QString className() const { return QStringLiteral("RVBackupFilter"); }

    // Dictionary form. Reading sets the tally counters to 0; missing flags give NO.
    virtual void initWithDictionary(const RVDictionary &dict);
    // `masked` is passed on to children; it masks no filter field.
    virtual RVDictionary toDictionary(bool masked) const;
    // Coder form (keyed or sequential).
    virtual void initWithCoder(RVCoder &coder);
    virtual void encodeWithCoder(RVCoder &coder) const;

    // Verdicts. The item must be a file for acceptsItem and a folder for mayScanFolder.
    virtual RVFilterVerdict acceptsItem(const RVBackupFilterItem &filterItem) const;
    virtual RVFilterVerdict mayScanFolder(const RVBackupFilterItem &filterItem, bool shallowScan) const;
    // The folders from which a deep scan reaches everything the filter can accept.
    virtual QStringList rootDirectories() const;
    // Replaces a leading "~" of every path the filter holds by the running user's home.
    virtual void expandTildeInPath();

    // Tally (the application's size counting).
    virtual void fileTallyReset();
    virtual RVFilterVerdict fileTallyAcceptsItem(const RVBackupFilterItem &filterItem);
    virtual void fileTallyIncrementNoOfFiles();
    virtual void fileTallyIncreaseTotalSize(int64_t amount);
    virtual int32_t fileTallyNoOfFiles() const;
    virtual int64_t fileTallyTotalSize() const;

    const QString &instanceId() const { return m_instanceId; }
    void setInstanceId(const QString &value) { m_instanceId = value; }
    const QString &name() const { return m_name; }
    void setName(const QString &value) { m_name = value; }
    bool isActive() const { return m_isActive; }
    void setIsActive(bool value) { m_isActive = value; }
    bool isInclusion() const { return m_isInclusion; }
    void setIsInclusion(bool value) { m_isInclusion = value; }
    bool isEditable() const { return m_isEditable; }
    void setIsEditable(bool value) { m_isEditable = value; }
    bool isVisible() const { return m_isVisible; }
    void setIsVisible(bool value) { m_isVisible = value; }
    const QString &longDescription() const { return m_longDescription; }
    void setLongDescription(const QString &value) { m_longDescription = value; }
    const QByteArray &iconData() const { return m_iconData; }
    void setIconData(const QByteArray &value) { m_iconData = value; }
    RVBackupFilterPtr parent() const { return m_parent.lock(); }
    void setParent(const RVBackupFilterPtr &value) { m_parent = value; }
    const RVBackupFilterArray &children() const { return m_children; }

    // Same object, or instance ids equal ignoring case (filters without an id are equal
    // only to themselves).
    bool isEqual(const RVBackupFilter &other) const;
    // The text of the dictionary form.
    QString description() const;

    // The outermost package folder that encloses `path` (a folder whose extension is a
    // known package extension), or a null string.
    static QString packagePathForPath(const QString &path);
    static bool isPackageExtension(const QString &extension);
    // The item a rule judges in place of `item` when `path` lies in a package: a folder
    // item for the package, owned like `item`, mode 0777. `item` itself otherwise.
    static RVBackupFilterItem enclosingBundleItem(const RVBackupFilterItem &item, const QString &path);

protected:
    // Raise the internal-consistency exception unless the item is of the expected kind.
    static void requireFile(const RVBackupFilterItem &filterItem);
    static void requireFolder(const RVBackupFilterItem &filterItem);
    [[noreturn]] static void raiseInvalidParameter(const QString &condition);
    // The verdict of a matching rule: 1 (inclusion) or 0 (exclusion) on a match, else -1.
    RVFilterVerdict verdictForMatch(bool matches) const;

    RVBackupFilterArray m_children;

private:
    QString m_instanceId;
    QString m_name;
    bool m_isActive = true;
    bool m_isInclusion = true;
    bool m_isEditable = true;
    bool m_isVisible = true;
    QString m_longDescription;
    QByteArray m_iconData;
    std::weak_ptr<RVBackupFilter> m_parent;
    // Written by the application's counting threads while its window reads them.
    std::atomic<int32_t> m_noOfFiles{0};
    std::atomic<int64_t> m_totalSize{0};
};

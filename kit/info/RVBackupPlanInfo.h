#pragma once
// The definition of one backup plan as it crosses processes: name, owner, destination
// device settings, inclusion and exclusion filters, password and two steering flags.
// Its masked dictionary form is what logs show: no password, account name, e-mail address
// or token of the destination ever appears there.

#include "kit/info/RVInfoObject.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

inline constexpr char BACKUPPLANINFO_NAME[] = "Name";
inline constexpr char BACKUPPLANINFO_INCLUSIONFILTERS[] = "InclusionFilters";
inline constexpr char BACKUPPLANINFO_EXCLUSIONFILTERS[] = "ExclusionFilters";
inline constexpr char BACKUPPLANINFO_CREATIONDATE[] = "CreationDate";
inline constexpr char BACKUPPLANINFO_DEVICEINFO[] = "DeviceInfo";
inline constexpr char BACKUPPLANINFO_NEEDSREATTACH[] = "NeedsReattach";
inline constexpr char BACKUPPLANINFO_NEEDSFULLSCAN[] = "NeedsFullScan";
inline constexpr char BACKUPPLANINFO_PASSWORD[] = "Password";
inline constexpr char BACKUPPLANINFO_UID[] = "UID";
inline constexpr char BACKUPPLANINFO_GID[] = "GID";
inline constexpr char BACKUPPLANINFO_PRODUCTVERSION[] = "ProductVersion";
inline constexpr char BACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION[] = "ProductCompatibilityVersion";

class RVBackupFilter;
using RVBackupFilterList = QList<std::shared_ptr<RVBackupFilter>>;

// How plan definitions turn filters into dictionaries and back. The filter library installs
// it (its factory rebuilds a filter of the right class from the dictionary's class id);
// until it is installed, plan definitions carry no filters.
struct RVBackupFilterConversion {
    std::function<RVDictionary(const RVBackupFilter &filter, bool masked)> toDictionary;
    // Answers nothing for a dictionary no known filter class reads.
    std::function<std::shared_ptr<RVBackupFilter>(const RVDictionary &dict)> fromDictionary;
};

class RVBackupPlanInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVBackupPlanInfo"); }

    void initWithDictionary(const RVDictionary &dict) override;
    RVDictionary toDictionary(bool masked) const override;
    // The copy shares the filter lists and holds its own copy of the device settings.
    std::shared_ptr<RVInfoObject> copy() const override;
    // Filters travel in coded archives as their unmasked dictionary forms, which name their
    // class, and are rebuilt through the installed conversion.
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    const QString &name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    const QDateTime &creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime &v) { m_creationDate = v; }
    quint32 uid() const { return m_uid; }
    void setUID(quint32 v) { m_uid = v; }
    quint32 gid() const { return m_gid; }
    void setGID(quint32 v) { m_gid = v; }
    // Absent (no list) and empty are different: a dictionary without the key gives no list.
    const std::optional<RVBackupFilterList> &inclusionFilters() const { return m_inclusionFilters; }
    void setInclusionFilters(const std::optional<RVBackupFilterList> &v) { m_inclusionFilters = v; }
    const std::optional<RVBackupFilterList> &exclusionFilters() const { return m_exclusionFilters; }
    void setExclusionFilters(const std::optional<RVBackupFilterList> &v) { m_exclusionFilters = v; }
    // The destination device's settings dictionary; empty when the plan has none.
    const RVDictionary &deviceInfo() const { return m_deviceInfo; }
    void setDeviceInfo(const RVDictionary &v) { m_deviceInfo = v; }
    // The password buffer; a null byte array when the plan has no password.
    const QByteArray &password() const { return m_password; }
    void setPassword(const QByteArray &v) { m_password = v; }
    bool needsReattach() const { return m_needsReattach; }
    void setNeedsReattach(bool v) { m_needsReattach = v; }
    bool needsFullScan() const { return m_needsFullScan; }
    void setNeedsFullScan(bool v) { m_needsFullScan = v; }
    const QString &productVersion() const { return m_productVersion; }
    void setProductVersion(const QString &v) { m_productVersion = v; }
    quint32 productCompatibilityVersion() const { return m_productCompatibilityVersion; }
    void setProductCompatibilityVersion(quint32 v) { m_productCompatibilityVersion = v; }

    static std::shared_ptr<RVBackupPlanInfo> backupPlanInfo();
    static std::shared_ptr<RVBackupPlanInfo> backupPlanInfoWithDictionary(const RVDictionary &dict);

    // The form of a device settings dictionary that may be logged or shown: "userName"
    // becomes "user", "password" "****", "email" a placeholder address, "flickrToken" and
    // every key whose name contains "password" or "token" (any letter case, at any depth,
    // also inside lists) "****". Keys that are missing stay missing.
    static RVDictionary maskedDeviceInfo(const RVDictionary &deviceInfo);

    static void setFilterConversion(RVBackupFilterConversion conversion);
    static bool hasFilterConversion();

private:
    QString m_name;
    QDateTime m_creationDate;
    quint32 m_uid = 0;
    quint32 m_gid = 0;
    RVDictionary m_deviceInfo;
    std::optional<RVBackupFilterList> m_inclusionFilters;
    std::optional<RVBackupFilterList> m_exclusionFilters;
    QByteArray m_password;
    bool m_needsReattach = false;
    bool m_needsFullScan = false;
    QString m_productVersion;
    quint32 m_productCompatibilityVersion = 0;
};

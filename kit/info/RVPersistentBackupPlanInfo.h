#pragma once
// The description of a plan kept in the plan's folder on its destination
// (".RavloBackupPlanSettings.plist"), so that the plan can be found and rebuilt from the
// destination alone. It also carries what the plan learned about the destination's name
// limits, the names it had to change and the dates of its snapshots.
//
// The device settings in it never hold account passwords or tokens: they would be stored in
// the clear on the destination.

#include "kit/info/RVBackupPlanInfo.h"
#include "kit/info/RVInfoObject.h"

#include <QDateTime>

#include <memory>
#include <optional>

class RVDeviceFileManagement;

inline constexpr char PERSISTENTBACKUPPLANINFO_NAME[] = "Name";
inline constexpr char PERSISTENTBACKUPPLANINFO_CREATIONDATE[] = "CreationDate";
inline constexpr char PERSISTENTBACKUPPLANINFO_DEVICEINFO[] = "DeviceInfo";
inline constexpr char PERSISTENTBACKUPPLANINFO_INCLUSIONFILTERS[] = "InclusionFilters";
inline constexpr char PERSISTENTBACKUPPLANINFO_EXCLUSIONFILTERS[] = "ExclusionFilters";
inline constexpr char PERSISTENTBACKUPPLANINFO_LASTUPDATETIME[] = "LastUpdateTime";
inline constexpr char PERSISTENTBACKUPPLANINFO_STOREDFILESCOUNT[] = "StoredFilesCount";
inline constexpr char PERSISTENTBACKUPPLANINFO_STOREDFILESBYTES[] = "StoredFilesBytes";
inline constexpr char PERSISTENTBACKUPPLANINFO_PASSWORD[] = "Password";
// How a secure plan's keys are made from its password (salt and cost); absent on destinations
// written by older builds, whose "Password" is the SHA-256 of the key itself.
inline constexpr char PERSISTENTBACKUPPLANINFO_KEYDERIVATION[] = "KeyDerivation";
inline constexpr char PERSISTENTBACKUPPLANINFO_PRODUCTVERSION[] = "ProductVersion";
inline constexpr char PERSISTENTBACKUPPLANINFO_PRODUCTCOMPATIBILITYVERSION[] = "ProductCompatibilityVersion";
inline constexpr char PERSISTENTBACKUPPLANINFO_MAXFILENAMELENGTH[] = "MaxFilenameLength";
inline constexpr char PERSISTENTBACKUPPLANINFO_INVALIDFILENAMECHARACTERS[] = "InvalidFilenameCharacters";
inline constexpr char PERSISTENTBACKUPPLANINFO_RENAMINGMAPPINGS[] = "RenamingMappings";
inline constexpr char PERSISTENTBACKUPPLANINFO_SNAPSHOTS[] = "Snapshots";

class RVPersistentBackupPlanInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVPersistentBackupPlanInfo"); }

    static std::shared_ptr<RVPersistentBackupPlanInfo> persistentBackupPlanInfo();
    static std::shared_ptr<RVPersistentBackupPlanInfo> persistentBackupPlanInfoWithDictionary(const RVDictionary &dict);

    // The base's "id", then the loading rules of `load` (product version and compatibility
    // are not read).
    void initWithDictionary(const RVDictionary &dict) override;
    // Present fields only; "ProductCompatibilityVersion" and "MaxFilenameLength" always, the
    // latter as its unsigned 32-bit reading. Device settings never carry passwords or tokens;
    // masked, the password shows as the bytes of "****".
    RVDictionary toDictionary(bool masked) const override;
    // Every field but the identifier.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    // Writes / reads ".RavloBackupPlanSettings.plist" in the plan folder `path` (relative to
    // the destination's device root). Failures are logged. A store answers whether the file was
    // written. A load answers whether a file was there: false when none could be read (nothing
    // changed), true when one was read, even a damaged one (then read as empty).
    bool store(RVDeviceFileManagement &fileManager, const QString &path) const;
    bool load(RVDeviceFileManagement &fileManager, const QString &path);

    // Copies name, filters, device settings, creation date, password, product version and
    // compatibility into the plan definition.
    void setInBackupPlanInfo(RVBackupPlanInfo &planInfo) const;

    const QString &name() const { return m_name; }
    void setName(const QString &v) { m_name = v; }
    const QDateTime &creationDate() const { return m_creationDate; }
    void setCreationDate(const QDateTime &v) { m_creationDate = v; }
    const std::optional<RVDictionary> &deviceInfo() const { return m_deviceInfo; }
    void setDeviceInfo(const std::optional<RVDictionary> &v) { m_deviceInfo = v; }
    const std::optional<RVBackupFilterList> &inclusionFilters() const { return m_inclusionFilters; }
    void setInclusionFilters(const std::optional<RVBackupFilterList> &v) { m_inclusionFilters = v; }
    const std::optional<RVBackupFilterList> &exclusionFilters() const { return m_exclusionFilters; }
    void setExclusionFilters(const std::optional<RVBackupFilterList> &v) { m_exclusionFilters = v; }
    const QDateTime &lastUpdateTime() const { return m_lastUpdateTime; }
    void setLastUpdateTime(const QDateTime &v) { m_lastUpdateTime = v; }
    quint32 storedFilesCount() const { return m_storedFilesCount.value_or(0); }
    void setStoredFilesCount(const std::optional<quint32> &v) { m_storedFilesCount = v; }
    quint64 storedFilesBytes() const { return m_storedFilesBytes.value_or(0); }
    void setStoredFilesBytes(const std::optional<quint64> &v) { m_storedFilesBytes = v; }
    // The check value of a secure plan's password (see RVPlanKeys); null when absent.
    const QByteArray &password() const { return m_password; }
    void setPassword(const QByteArray &v) { m_password = v; }
    // Empty when absent.
    const RVDictionary &keyDerivation() const { return m_keyDerivation; }
    void setKeyDerivation(const RVDictionary &v) { m_keyDerivation = v; }
    const QString &productVersion() const { return m_productVersion; }
    void setProductVersion(const QString &v) { m_productVersion = v; }
    quint32 productCompatibilityVersion() const { return m_productCompatibilityVersion; }
    void setProductCompatibilityVersion(quint32 v) { m_productCompatibilityVersion = v; }
    // -2: not yet determined.
    qint32 maxFileNameLength() const { return m_maxFilenameLength; }
    void setMaxFilenameLength(qint32 v) { m_maxFilenameLength = v; }
    const QString &invalidFilenameCharacters() const { return m_invalidFilenameCharacters; }
    void setInvalidFilenameCharacters(const QString &v) { m_invalidFilenameCharacters = v; }
    const std::optional<RVDictionary> &renamingMappings() const { return m_renamingMappings; }
    void setRenamingMappings(const std::optional<RVDictionary> &v) { m_renamingMappings = v; }
    const std::optional<RVArray> &snapshots() const { return m_snapshots; }
    void setSnapshots(const std::optional<RVArray> &v) { m_snapshots = v; }

    // Device settings without any password or token (keys naming either, at any depth).
    static RVDictionary deviceInfoWithoutSecrets(const RVDictionary &deviceInfo);

private:
    void applyLoadingRules(const RVDictionary &dict);

    QString m_name;
    QDateTime m_creationDate;
    std::optional<RVDictionary> m_deviceInfo;
    std::optional<RVBackupFilterList> m_inclusionFilters;
    std::optional<RVBackupFilterList> m_exclusionFilters;
    QDateTime m_lastUpdateTime;
    std::optional<quint32> m_storedFilesCount;
    std::optional<quint64> m_storedFilesBytes;
    QByteArray m_password;
    RVDictionary m_keyDerivation;
    QString m_productVersion;
    quint32 m_productCompatibilityVersion = 0;
    qint32 m_maxFilenameLength = -2;
    QString m_invalidFilenameCharacters;
    std::optional<RVDictionary> m_renamingMappings;
    std::optional<RVArray> m_snapshots;
};

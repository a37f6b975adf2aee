#pragma once
// The daemon's settings for one user: whose they are and whether the backups of deleted
// files and folders are removed automatically.

#include "kit/info/RVInfoObject.h"

inline constexpr char GLOBALSETTINGSINFO_UID[] = "Uid";
inline constexpr char GLOBALSETTINGSINFO_AUTODELETE[] = "Autodelete";

// Default of the key setting of the private text cipher below; the root-only settings file
// GlobalSettingsKey.plist of the configuration folder overrides it.
inline constexpr char kEncryptionKey[] = "5B0E7C2A-93D4-4F61-A8E2-1C7D940B36F5";

struct RVGlobalSettingsInfoPrivateAccess;

class RVGlobalSettingsInfo : public RVInfoObject {
public:
    QString className() const override { return QStringLiteral("RVGlobalSettingsInfo"); }

    void initWithDictionary(const RVDictionary &dict) override;
    // Both keys are always written; the masked flag changes nothing.
    RVDictionary toDictionary(bool masked) const override;
    // The copy carries the uid and the flag, not the id.
    std::shared_ptr<RVInfoObject> copy() const override;
    void initWithCoder(RVCoder &coder) override;
    void encodeWithCoder(RVCoder &coder) const override;

    quint32 uid() const { return m_uid; }
    void setUid(quint32 v) { m_uid = v; }
    bool autodelete() const { return m_autodelete; }
    void setAutodelete(bool v) { m_autodelete = v; }

    static std::shared_ptr<RVGlobalSettingsInfo> globalSettingsInfo();
    static std::shared_ptr<RVGlobalSettingsInfo> globalSettingsInfoWithDictionary(const RVDictionary &dict);

private:
    friend struct RVGlobalSettingsInfoPrivateAccess;

    // AES-128 in 128-bit cipher-feedback mode over UTF-8 text (output as long as input).
    // The key and initialisation vector are the cipher setting: 16 bytes each, read from
    // the root-only file GlobalSettingsKey.plist in the configuration folder, which a root
    // process creates with fresh random values when it is missing; without a readable file
    // the built-in default (the first 16 bytes of kEncryptionKey and a fixed vector) applies.
    QByteArray encrypt(const QString &text) const;
    QString decrypt(const QByteArray &data) const;

    struct CipherSetting {
        QByteArray key;
        QByteArray iv;
    };
    static CipherSetting defaultCipherSetting();
    static QString cipherSettingPath();
    // The setting of this process, loaded once.
    static const CipherSetting &cipherSetting();
    // Reads the setting file at `path`; when it is missing and `mayCreate`, creates it
    // (mode 0600) with fresh random values. Any failure gives the default.
    static CipherSetting loadCipherSetting(const QString &path, bool mayCreate);
    // Empty result when the cipher cannot run.
    static QByteArray crypt(const QByteArray &input, const CipherSetting &setting, bool encrypt);

    quint32 m_uid = 0;
    bool m_autodelete = false;
};

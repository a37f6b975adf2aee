#pragma once
// A plug-in file record: where a plug-in bundle lies, its principal class name and an
// optional MD5 digest of its shared object.

#include "platform/bundles/RVBundle.h"

#include <QByteArray>

#include <memory>

inline constexpr char PF_HASHCHECK[] = "hashCheck";
inline constexpr char PF_IS_RELATIVE_PATH[] = "isRelativePath";
inline constexpr char PF_HASH[] = "hash";
inline constexpr char PF_CLASSNAME[] = "className";
inline constexpr char PF_NAME[] = "name";
inline constexpr char PF_PATH[] = "path";

class RVPluginFile {
public:
    static std::shared_ptr<RVPluginFile> pluginFile();
    // Null when the hash check is asked for and no digest can be computed.
    static std::shared_ptr<RVPluginFile> pluginFileWithDictionary(const RVDictionary &dict, const QString &pathPrefix);
    // Null when `computeHash` is asked for and no digest can be computed.
    static std::shared_ptr<RVPluginFile> pluginFileWithPath(const QString &path, const QString &pluginName,
                                                            const QString &className, bool isRelativePath,
                                                            bool hashCheck, bool computeHash);

    bool hashCheck() const { return m_hashCheck; }
    void setHashCheck(bool value) { m_hashCheck = value; }
    const QByteArray &hash() const { return m_hash; }
    void setHash(const QByteArray &hash) { m_hash = hash; }
    const QString &path() const { return m_path; }
    void setPath(const QString &path) { m_path = path; }
    const QString &name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    const QString &className() const { return m_className; }
    void setClassName(const QString &name) { m_className = name; }
    bool isRelativePath() const { return m_isRelativePath; }
    void setIsRelativePath(bool value) { m_isRelativePath = value; }
    const std::shared_ptr<RVBundle> &bundle() const { return m_bundle; }

    RVDictionary hashtable() const;

    // Makes the bundle object and loads its code; false with a log line on failure.
    bool load();
    // The bundle's principal class when its name is the stored class name.
    const RVPrincipalClass *pluginClass() const;
    // After a successful load(), a new object of the principal class when it makes `kind`.
    template <typename T>
    std::shared_ptr<T> instanceOfPluginClass(const char *kind) const
    {
        return std::shared_ptr<T>(RVMakePrincipalInstance<T>(pluginClass(), kind));
    }
    // The MD5 of the bundle's shared object; false when it cannot be read.
    bool computeHash();
    void refreshBundle();

private:
    bool m_hashCheck = false;
    QByteArray m_hash;
    QString m_path;
    QString m_name;
    QString m_className;
    bool m_isRelativePath = false;
    std::shared_ptr<RVBundle> m_bundle;
};

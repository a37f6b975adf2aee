#pragma once
// The list of files an installation put on the machine, written by the installation itself
// ("<libdir>/ravlo/install_manifest.txt" below the installation prefix, one absolute path a
// line). The uninstaller removes exactly these files. The list is trusted only when it is a
// regular root-owned file that only its owner may change, reached without following a link, and
// each path in it is kept only when it is a clean absolute path below the prefix, or a product
// file (its name begins "com.ravlo.", "ravlo", "kxravlo" or "sorvane", ignoring case and a
// leading "<number>-" that orders rules files) directly
// in one of the system's service folders.

#include <QString>
#include <QStringList>

class RVInstallManifest {
public:
    // The manifest of the installation below `prefix`.
    static QString manifestPath(const QString &prefix);
    // The prefix of the installation this program belongs to (its folder without the programs'
    // folder); empty when the program does not run from an installation.
    static QString installedPrefix(const QString &programFolder);

    // Reads and checks the manifest of `prefix`. False (and `error`) when it is missing or not
    // trusted; paths that are refused are listed in refusedPaths(). The listed paths are paths of
    // the machine whose root is `machineRoot` ("/" but for an installation into a folder that
    // stands for a machine, below which `prefix` then lies); paths() gives them below that root.
    bool load(const QString &prefix, const QString &machineRoot, QString *error = nullptr);
    bool load(const QString &prefix, QString *error = nullptr) { return load(prefix, QStringLiteral("/"), error); }

    const QString &prefix() const { return m_prefix; }
    const QStringList &paths() const { return m_paths; }
    const QStringList &refusedPaths() const { return m_refused; }
    // The listed path whose file name is `name`; empty when none.
    QString pathNamed(const QString &name) const;

    // Whether `path` may be removed as part of an installation below `prefix`.
    static bool isAcceptedPath(const QString &prefix, const QString &path);

private:
    QString m_prefix;
    QStringList m_paths;
    QStringList m_refused;
};

#pragma once
// A small private password store of our own: one file, readable and writable by its owner only
// (0600 in a 0700 folder), encrypted and authenticated with a key derived from a store password.
//
// File format: "RVKC", one format byte (1), a 12-byte nonce, a 16-byte tag, then the
// AES-256-GCM ciphertext (key: SHA-256 of the store password) of an XML property list
// {"Items": [{"Service", "Label", "Account", "Data"}, ...]}.
//
// Every change rewrites the whole file: a fresh temporary file beside it (created exclusively,
// never through a symbolic link), flushed to disk, renamed into place, folder flushed.
// A file that cannot be read with the password (another password, damage) is never deleted:
// moveAside() renames it beside itself for the administrator.

#include <QByteArray>
#include <QList>
#include <QString>

struct RVKeychainItem {
    QString service;
    QString label;
    QString account;
    QByteArray data;
};

class RVKeychainFile {
public:
    enum class Status {
        Ok,
        Missing,        // no file yet
        WrongPassword,  // the file does not open with the password, or is damaged
        Unsafe,         // a symbolic link, not a regular file, or owned by someone else
        IOError,        // errorCode() holds errno
    };

    explicit RVKeychainFile(QString path);

    const QString &path() const { return m_path; }

    // Reads every item. On anything but Ok the list is empty.
    Status load(const QByteArray &storePassword, QList<RVKeychainItem> &items);
    // Writes the items (creating the folder, 0700, when missing). False with errorCode() set.
    bool save(const QByteArray &storePassword, const QList<RVKeychainItem> &items);
    // Renames the file to "<name>.unreadable-<UTC time>"; answers the new path, or empty.
    QString moveAside();

    // errno of the last failure.
    int errorCode() const { return m_errorCode; }

private:
    QString m_path;
    int m_errorCode = 0;
};

#pragma once
// The reader of WebDAV multi-status replies (the answer to PROPFIND).
//
// The reply comes from the server and is untrusted: its size and the number of entries are
// capped, a document type declaration (and with it every entity) is refused, numbers are read
// as plain digits with overflow checks, and only entries whose href names the requested
// collection itself or one of its direct children are kept. Names that could leave the folder
// ("", ".", "..", anything holding "/" or NUL after decoding) are dropped.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class RVWebDAVMultistatus {
public:
    static constexpr qsizetype kMaxBodySize = 64 * 1024 * 1024;
    static constexpr size_t kMaxEntries = 250000;
    static constexpr qsizetype kMaxTextSize = 16 * 1024;

    struct Entry {
        QString name;                 // empty for the requested item itself
        bool isSelf = false;
        bool isCollection = false;
        std::optional<uint64_t> contentLength;
        QDateTime lastModified;       // invalid when the server gave none or an unreadable one
        std::optional<uint64_t> quotaAvailable;
        std::optional<uint64_t> quotaUsed;
    };

    // Reads `body`, the reply for the item whose decoded path components (below the server's
    // root, the base path included) are `requested`. False with `error` set when the body is
    // not a multi-status document or breaks a cap; entries that name other places are skipped.
    bool parse(const QByteArray &body, const QStringList &requested);

    const std::vector<Entry> &entries() const { return m_entries; }
    // The entry of the requested item itself, if the reply had one.
    const Entry *self() const;
    const QString &error() const { return m_error; }

    // Decoded path components of an href: an absolute path or a full URL (whose path is taken).
    // Null when the href cannot be a path (no leading "/", a query, a fragment, a bad escape).
    static std::optional<QStringList> hrefComponents(const QString &href);
    // Plain decimal digits into 64 bits; null for anything else or an overflow.
    static std::optional<uint64_t> parseUInt64(QStringView text);

private:
    bool fail(const QString &error);

    std::vector<Entry> m_entries;
    QString m_error;
};

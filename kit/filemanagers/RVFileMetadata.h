#pragma once
// The title, keywords and comment of a photo: from its photo library when the library knows it,
// else from the file's extended attributes (title "user.dublincore.title" or "user.xdg.title",
// comma-separated keywords "user.xdg.tags", comment "user.xdg.comment"), read through the
// thread's source opener, with the content type from the MIME database.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>

class RViPhotoAlbumProvider;

class RVFileMetadata {
public:
    static std::shared_ptr<RVFileMetadata> fileMetadataWithFileAtPath(const QString &path,
                                                                      const std::shared_ptr<RViPhotoAlbumProvider> &library = nullptr);
    void initWithFileAtPath(const QString &path, const std::shared_ptr<RViPhotoAlbumProvider> &library = nullptr);

    const QString &title() const { return m_title; }
    const QString &contentType() const { return m_contentType; }
    const QStringList &keywords() const { return m_keywords; }
    const QString &comment() const { return m_comment; }
    // Seconds since 2001-01-01 UTC; -1 when unknown.
    double metadataChangedDate() const { return m_metadataChangedDate; }

private:
    QString m_title;
    QString m_contentType;
    QStringList m_keywords;
    QString m_comment;
    double m_metadataChangedDate = -1;
};

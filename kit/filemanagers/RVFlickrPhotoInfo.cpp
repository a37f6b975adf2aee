/*
 * Converts a photo with its nested records to and from one dictionary, and renders its tags as a
 * single line. The base class handles the flat fields listed by fieldKeys(); the code here adds
 * the owner, visibility, dates, notes, tags and addresses. Both directions must use the same keys,
 * or a part is lost on the way back.
 */
#include "kit/filemanagers/RVFlickrPhotoInfo.h"

// Creates the three nested records up front, so a new photo's owner(), visibility() and dates()
// can be used without a null check.
RVFlickrPhotoInfo::RVFlickrPhotoInfo()
    : m_owner(std::make_shared<RVFlickrUserInfo>())
    , m_visibility(std::make_shared<RVFlickrVisibilityInfo>())
    , m_dates(std::make_shared<RVFlickrDateInfo>())
{
}

QString RVFlickrPhotoInfo::tagsText() const
{
    QStringList texts;
    for (const auto &tag : m_tags) {
        QString text = tag->text();
        if (text.isEmpty())
            continue;
        // Double quotes delimit texts with spaces, so those inside a text are removed first. The
        // tags sea and New "York" give: sea "New York".
        text.remove(QLatin1Char('"'));
        texts.append(text.contains(QLatin1Char(' ')) ? QLatin1Char('"') + text + QLatin1Char('"') : text);
    }
    return texts.join(QLatin1Char(' '));
}

RVDictionary RVFlickrPhotoInfo::toDictionary(bool masked) const
{
    RVDictionary dict = RVFlickrRecord::toDictionary(masked);
    // A nested record set to null is left out instead of written as empty.
    if (m_owner)
        dict.insert(QLatin1String(FLICKRPHOTOINFO_OWNER), m_owner->toDictionary(masked));
    if (m_visibility)
        dict.insert(QLatin1String(FLICKRPHOTOINFO_VISIBILITY), m_visibility->toDictionary(masked));
    if (m_dates)
        dict.insert(QLatin1String(FLICKRPHOTOINFO_DATES), m_dates->toDictionary(masked));
    RVArray notes, tags, urls;
    for (const auto &note : m_notes)
        notes.append(note->toDictionary(masked));
    for (const auto &tag : m_tags)
        tags.append(tag->toDictionary(masked));
    for (const QString &url : m_urls)
        urls.append(url);
    // Notes and tags are written even when empty, while addresses appear only if there are some.
    dict.insert(QLatin1String(FLICKRPHOTOINFO_NOTES), notes);
    dict.insert(QLatin1String(FLICKRPHOTOINFO_TAGS), tags);
    if (!m_urls.isEmpty())
        dict.insert(QLatin1String(FLICKRPHOTOINFO_URLS), urls);
    return dict;
}

// Replaces the whole content and does not merge. The nested records are new objects, so a pointer
// obtained earlier from owner() or dates() still refers to the old one.
void RVFlickrPhotoInfo::initWithDictionary(const RVDictionary &dict)
{
    RVFlickrRecord::initWithDictionary(dict);
    m_owner = RVFlickrUserInfo::flickrUserInfoWithDictionary(PlistValue::toDictionary(dict.value(QLatin1String(FLICKRPHOTOINFO_OWNER))));
    m_visibility = RVFlickrVisibilityInfo::flickrVisibilityInfoWithDictionary(
        PlistValue::toDictionary(dict.value(QLatin1String(FLICKRPHOTOINFO_VISIBILITY))));
    m_dates = RVFlickrDateInfo::flickrDateInfoWithDictionary(PlistValue::toDictionary(dict.value(QLatin1String(FLICKRPHOTOINFO_DATES))));
    m_notes.clear();
    m_tags.clear();
    m_urls.clear();
    for (const QVariant &note : PlistValue::toArray(dict.value(QLatin1String(FLICKRPHOTOINFO_NOTES))))
        m_notes.push_back(RVFlickrNoteInfo::flickrNoteInfoWithDictionary(PlistValue::toDictionary(note)));
    for (const QVariant &tag : PlistValue::toArray(dict.value(QLatin1String(FLICKRPHOTOINFO_TAGS))))
        m_tags.push_back(RVFlickrTagInfo::flickrTagInfoWithDictionary(PlistValue::toDictionary(tag)));
    for (const QVariant &url : PlistValue::toArray(dict.value(QLatin1String(FLICKRPHOTOINFO_URLS))))
        m_urls.append(PlistValue::toString(url));
}

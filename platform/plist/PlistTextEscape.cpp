/*
 * Rewrites a QVariant tree into a form whose texts XML can carry, and turns it back after reading.
 * Both directions recurse through lists and maps, rebuild them and pass other values through. On
 * the way out an unsafe text becomes a one-entry map of bytes and an unsafe map key becomes a
 * prefixed base64 key; on the way back those two shapes are recognised. The byte order used by
 * utf16() and fromUtf16() is part of the stored form, so the two must change together.
 */
#include "platform/plist/PlistTextEscape.h"

#include <QVariantList>
#include <QVariantMap>

namespace {

// Every code unit as it is, lone surrogates included (UTF-8 would lose them), little-endian.
QByteArray utf16(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

QString fromUtf16(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size() / 2);
    // The low byte comes first: 0x41 0x00 gives U+0041. An odd last byte is dropped.
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(char16_t(quint8(bytes.at(i)) | (quint8(bytes.at(i + 1)) << 8))));
    return text;
}

} // namespace

namespace PlistTextEscape {

bool isXmlSafe(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            // Steps over the low half just checked, which the next turn would otherwise take for
            // an unpaired surrogate.
            ++i;
        } else if (QChar::isLowSurrogate(c)) {
            return false;
        }
    }
    return true;
}

QVariant escaped(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (isXmlSafe(text))
            return value;
        return QVariantMap{{QString::fromLatin1(kEscapedTextKey), utf16(text)}};
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &entry : list)
            entry = escaped(entry);
        return list;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QVariantMap out;
        // A key has to stay a text, so an unsafe one cannot use the map form: U+0001 has the bytes
        // 01 00 and is written "RVEscapedText:AQA=".
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(isXmlSafe(it.key()) ? it.key() : QString::fromLatin1(kEscapedTextKey) + QLatin1Char(':')
                                                              + QString::fromLatin1(utf16(it.key()).toBase64()),
                       escaped(it.value()));
        return out;
    }
    default:
        return value;
    }
}

QVariant unescaped(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &entry : list)
            entry = unescaped(entry);
        return list;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        const QString key = QString::fromLatin1(kEscapedTextKey);
        // Both the single entry and its byte array type are required, so a map holding this key
        // with a plain text, or beside other entries, remains a map.
        if (map.size() == 1 && map.contains(key) && map.value(key).typeId() == QMetaType::QByteArray)
            return fromUtf16(map.value(key).toByteArray());
        const QString keyPrefix = key + QLatin1Char(':');
        QVariantMap out;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QString name = it.key().startsWith(keyPrefix)
                                     ? fromUtf16(QByteArray::fromBase64(it.key().mid(keyPrefix.size()).toLatin1()))
                                     : it.key();
            out.insert(name, unescaped(it.value()));
        }
        return out;
    }
    default:
        return value;
    }
}

} // namespace PlistTextEscape

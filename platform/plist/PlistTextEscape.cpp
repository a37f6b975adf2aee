#include "platform/plist/PlistTextEscape.h"

#include <QVariantList>
#include <QVariantMap>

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
        return QVariantMap{{QString::fromLatin1(kEscapedTextKey), text.toUtf8()}};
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
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            out.insert(isXmlSafe(it.key()) ? it.key() : QString::fromLatin1(kEscapedTextKey) + QLatin1Char(':')
                                                              + QString::fromLatin1(it.key().toUtf8().toBase64()),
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
        if (map.size() == 1 && map.contains(key) && map.value(key).typeId() == QMetaType::QByteArray)
            return QString::fromUtf8(map.value(key).toByteArray());
        const QString keyPrefix = key + QLatin1Char(':');
        QVariantMap out;
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const QString name = it.key().startsWith(keyPrefix)
                                     ? QString::fromUtf8(QByteArray::fromBase64(it.key().mid(keyPrefix.size()).toLatin1()))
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

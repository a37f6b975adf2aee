/*
 * Turns a property-list file into an RVDictionary by one of two routes chosen at compile time: the
 * PropertyList reader when its header is present, otherwise libplist, whose node tree is converted
 * recursively into QVariants and then freed. Both routes end in PlistValue::toDictionary.
 */
#include "platform/bundles/RVDictionaryFileReader.h"

#if __has_include("platform/plist/PropertyList.h")
#include "platform/plist/PropertyList.h"
#define RV_HAVE_PROPERTY_LIST 1
#else
#include <QFile>
#include <plist/plist.h>
#endif

namespace {

#ifndef RV_HAVE_PROPERTY_LIST
QVariant fromPlistNode(plist_t node, int depth)
{
    // The root has depth 0, so nodes down to depth 32 are converted and deeper ones become an
    // invalid value, which bounds the recursion.
    if (!node || depth > 32)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return PlistValue::fromInt64(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        return QVariant(v);
    }
    case PLIST_STRING: {
        char *s = nullptr;
        plist_get_string_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        // libplist hands out an allocated copy, which the caller must free.
        free(s);
        return text;
    }
    case PLIST_ARRAY: {
        RVArray list;
        for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
            list.append(fromPlistNode(plist_array_get_item(node, i), depth + 1));
        return list;
    }
    case PLIST_DICT: {
        RVDictionary dict;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null key marks the end of the dictionary. The key is a copy to free, while the
            // value node still belongs to the tree.
            if (!key)
                break;
            dict.insert(QString::fromUtf8(key), fromPlistNode(value, depth + 1));
            free(key);
        }
        free(it);
        return dict;
    }
    default:
        return {};
    }
}
#endif

} // namespace

RVDictionary RVDictionaryFileReader::readDictionaryFile(const QString &path)
{
#ifdef RV_HAVE_PROPERTY_LIST
    return PlistValue::toDictionary(PropertyList::readFile(path));
#else
    QFile file(path);
    // A file of exactly 1048576 bytes is still read. The limit also keeps the size within the
    // 32-bit length passed below.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1024 * 1024)
        return {};
    const QByteArray data = file.readAll();
    plist_t root = nullptr;
    // Data that cannot be parsed leaves root null, which converts to an invalid value.
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    const QVariant value = fromPlistNode(root, 0);
    plist_free(root);
    return PlistValue::toDictionary(value);
#endif
}

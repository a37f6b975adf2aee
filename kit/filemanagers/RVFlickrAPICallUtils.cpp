/*
 * Builds signed request addresses for the photo service and turns its XML answers into nested
 * dictionaries. Outgoing, queryWithMethodName() and loginURL() collect parameters, have
 * signatureForParameters() sign them, and append the encoded result to an address from onHost(),
 * which is null without a configured host. Incoming, dictionaryFromXML() checks the document
 * around the recursive readElement(); the child and error helpers then read the dictionary it
 * returns. No state is kept between calls.
 */
#include "kit/filemanagers/RVFlickrAPICallUtils.h"

#include "kit/Utils/RVHTTPTransfer.h"
#include "kit/Utils/RVPhotoServicesSettings.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

namespace RVFlickrAPICallUtils {

// Hashes the UTF-8 bytes, so text beyond ASCII matters to the result, and gives 32 lower-case hex
// digits.
QString MD5sum(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Signs the raw names and values, before any encoding for the address. With secret "S" and the
// parameters b=2, a=1, the hashed text is "Sa1b2".
QString signatureForParameters(const RVFlickrParameters &parameters, const QString &sharedSecret)
{
    RVFlickrParameters sorted = parameters;
    // The stable sort keeps parameters that share a name in the order they were given, so the
    // hashed text is predictable. The comparison is case-sensitive: "Z" sorts before "a".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return QString::compare(a.first, b.first, Qt::CaseSensitive) < 0; });
    QString text = sharedSecret;
    for (const auto &[name, value] : sorted) {
        text += name;
        text += value;
    }
    return MD5sum(text);
}

// Returns null, not a partial address, when no host is configured.
QString queryWithMethodName(const QString &methodName, const RVFlickrParameters &parameters, const QString &sharedSecret)
{
    const QString base = RESTEndPointURL();
    if (base.isNull())
        return QString();
    RVFlickrParameters all;
    all.append({QStringLiteral("method"), methodName});
    all.append(parameters);
    // A null secret means an unsigned call; an empty but non-null one still signs. The signature
    // is computed before the append, so it covers the method and every parameter but not itself.
    if (!sharedSecret.isNull())
        all.append({QStringLiteral("api_sig"), signatureForParameters(all, sharedSecret)});
    return base + QLatin1Char('?') + QString::fromLatin1(RVHTTPTransfer::queryString(all));
}

namespace {

// Expects the reader to stand on a start element and returns once that element's end is read. For
// example, <photo id="7"><title>Sea</title></photo> becomes {"_id": "7", "title": [{"_": "Sea"}]}.
// On failure it clears ok, which each outer level passes on, so no partial tree gets out.
RVDictionary readElement(QXmlStreamReader &reader, int depth, bool &ok)
{
    RVDictionary element;
    // Attributes belong to the current token, so they must be taken before readNext() moves on.
    for (const QXmlStreamAttribute &attribute : reader.attributes())
        element.insert(QLatin1Char('_') + attribute.name().toString(), attribute.value().toString());
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Bounds the recursion against deeply nested input. The root has depth 0, so an
            // element at depth 64 may still have children, but one at depth 65 may not.
            if (depth > 64) {
                ok = false;
                return {};
            }
            const QString name = reader.name().toString();
            const RVDictionary child = readElement(reader, depth + 1, ok);
            if (!ok)
                return {};
            // A child is stored in a list even when it occurs once, so readers need not tell one
            // from many; repeated names keep document order.
            RVArray list = PlistValue::toArray(element.value(name));
            list.append(child);
            element.insert(name, list);
        } else if (token == QXmlStreamReader::Characters) {
            // Skips the indentation between child elements, which would otherwise appear as text.
            if (!reader.isWhitespace())
                element.insert(QStringLiteral("_"), reader.text().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            // Nested calls consume the end tags of their own elements, so this one closes the
            // element being read.
            return element;
        } else if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference) {
            ok = false;
            return {};
        }
    }
    // Reached when the input ends or turns malformed before the closing tag.
    ok = false;
    return {};
}

} // namespace

// A stat="fail" answer is returned as well, because the error helpers need its content; an empty
// result means there was no usable answer.
RVDictionary dictionaryFromXML(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD || token == QXmlStreamReader::EntityReference)
            return {};
        if (token != QXmlStreamReader::StartElement)
            continue;
        // The first element met is the root, so any other name settles the matter at once.
        if (reader.name() != QLatin1String("rsp"))
            return {};
        bool ok = true;
        RVDictionary root = readElement(reader, 0, ok);
        if (!ok)
            return {};
        // Nothing but white space and comments may follow.
        while (!reader.atEnd()) {
            const auto after = reader.readNext();
            if (after == QXmlStreamReader::StartElement || (after == QXmlStreamReader::Characters && !reader.isWhitespace()))
                return {};
        }
        // Reading on to the end also brings out errors that lie after the root element.
        if (reader.hasError())
            return {};
        const QString stat = PlistValue::toString(root.value(QStringLiteral("_stat")));
        if (stat != QLatin1String("ok") && stat != QLatin1String("fail"))
            return {};
        return root;
    }
    return {};
}

RVDictionary firstChild(const RVDictionary &element, const QString &name)
{
    const RVArray list = PlistValue::toArray(element.value(name));
    return list.isEmpty() ? RVDictionary() : PlistValue::toDictionary(list.first());
}

QString firstChildText(const RVDictionary &element, const QString &name)
{
    const RVArray list = PlistValue::toArray(element.value(name));
    if (list.isEmpty())
        return QString();
    return PlistValue::toString(PlistValue::toDictionary(list.first()).value(QStringLiteral("_")));
}

// Null means no reported error. A failed answer whose "err" has no message gives an empty,
// non-null string, so test with isNull().
QString errorMessageFromDictionary(const RVDictionary &dict)
{
    if (PlistValue::toString(dict.value(QStringLiteral("_stat"))) != QLatin1String("fail"))
        return QString();
    const RVArray errors = PlistValue::toArray(dict.value(QStringLiteral("err")));
    if (errors.isEmpty())
        return QString();
    const QString message = PlistValue::toString(PlistValue::toDictionary(errors.first()).value(QStringLiteral("_msg")));
    return message.isNull() ? QStringLiteral("") : message;
}

// 0 also results from a failed answer without an "err" or with a code that is not a number, so 0
// alone does not prove success.
int errorCodeFromDictionary(const RVDictionary &dict)
{
    if (PlistValue::toString(dict.value(QStringLiteral("_stat"))) != QLatin1String("fail"))
        return 0;
    return PlistValue::toString(firstChild(dict, QStringLiteral("err")).value(QStringLiteral("_code"))).toInt();
}

// Looks only at the text after the last dot, in any letter case ("a.b.JPG" gives image/jpeg); the
// file is not opened.
QString httpPostContentTypeForFile(const QString &path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("tif") || extension == QLatin1String("tiff"))
        return QStringLiteral("image/tiff");
    return QString();
}

namespace {

// Passes a null base on as null, so an unconfigured host never yields a bare path.
QString onHost(const QString &host, const char *path)
{
    const QString base = RVPhotoServicesSettings::baseURL(host);
    return base.isNull() ? QString() : base + QLatin1String(path);
}

// Unlike queryWithMethodName(), this signs in every case. The address keeps the order api_key,
// perms, frob, api_sig, while the signature is taken over api_key, frob, perms, their sorted
// order.
QString loginURL(const char *path, const QString &permission, const QString &frob, const QString &apiKey,
                 const QString &sharedSecret)
{
    const QString base = onHost(RVPhotoServicesSettings::flickrWebHost(), path);
    if (base.isNull())
        return QString();
    RVFlickrParameters pairs{{QStringLiteral("api_key"), apiKey}, {QStringLiteral("perms"), permission},
                             {QStringLiteral("frob"), frob}};
    pairs.append({QStringLiteral("api_sig"), signatureForParameters(pairs, sharedSecret)});
    return base + QLatin1Char('?') + QString::fromLatin1(RVHTTPTransfer::queryString(pairs));
}

} // namespace

QString RESTEndPointURL()
{
    return onHost(RVPhotoServicesSettings::flickrAPIHost(), "/services/rest/");
}

QString flickrUploadURL()
{
    return onHost(RVPhotoServicesSettings::flickrAPIHost(), "/services/upload/");
}

QString flickrReplaceURL()
{
    return onHost(RVPhotoServicesSettings::flickrAPIHost(), "/services/replace/");
}

QString loginURLWithAccessPermission(const QString &permission, const QString &frob, const QString &apiKey,
                                     const QString &sharedSecret)
{
    return loginURL("/services/auth/", permission, frob, apiKey, sharedSecret);
}

// Differs from loginURLWithAccessPermission() only in the path; parameters and signature are the
// same.
QString newUserLoginURLWithAccessPermission(const QString &permission, const QString &frob, const QString &apiKey,
                                            const QString &sharedSecret)
{
    return loginURL("/services/auth/fresh/", permission, frob, apiKey, sharedSecret);
}

} // namespace RVFlickrAPICallUtils

#pragma once
// Signing, addresses and answers of the first photo service's calls.
//
// A call is a method name and an ordered list of (name, value) parameters. Its signature is the
// lower-case MD5 of the shared secret followed by every name and value, sorted by name. Answers
// are XML documents whose root element "rsp" carries stat="ok" or stat="fail"; they are turned
// into dictionaries: attributes under "_" + name, child elements in lists under their names, text
// under "_".

#include "platform/values/PlistValue.h"

#include <QList>
#include <QString>

#include <utility>

using RVFlickrParameters = QList<std::pair<QString, QString>>;

inline constexpr char RVFlickrRequestParameterName[] = "parameterName";
inline constexpr char RVFlickrRequestParameterValue[] = "parameterValue";

namespace RVFlickrAPICallUtils {

QString MD5sum(const QString &text);
QString signatureForParameters(const RVFlickrParameters &parameters, const QString &sharedSecret);
// The REST address of a call: "method" first, then the parameters in their order, then (with a
// secret) "api_sig" over all of them, method included; every name and value encoded on its own.
QString queryWithMethodName(const QString &methodName, const RVFlickrParameters &parameters,
                            const QString &sharedSecret);

// Parses an answer. An answer that is not well-formed XML, declares a DTD, is not rooted in
// "rsp" or has a stat other than "ok"/"fail" gives an empty dictionary.
RVDictionary dictionaryFromXML(const QByteArray &xml);
// The "_msg" of the first "err" of a failed answer; null otherwise.
QString errorMessageFromDictionary(const RVDictionary &dict);
// The "_code" of the first "err" of a failed answer; 0 otherwise.
int errorCodeFromDictionary(const RVDictionary &dict);
// The content type sent with a photo, from its extension; null when unknown.
QString httpPostContentTypeForFile(const QString &path);

// The first element of the list under `name` (an empty dictionary when none).
RVDictionary firstChild(const RVDictionary &element, const QString &name);
// The text of the first element under `name` (null when none).
QString firstChildText(const RVDictionary &element, const QString &name);

// Addresses; null when the service's host is not configured.
QString RESTEndPointURL();
QString flickrUploadURL();
QString flickrReplaceURL();
QString loginURLWithAccessPermission(const QString &permission, const QString &frob, const QString &apiKey,
                                     const QString &sharedSecret);
QString newUserLoginURLWithAccessPermission(const QString &permission, const QString &frob, const QString &apiKey,
                                            const QString &sharedSecret);

} // namespace RVFlickrAPICallUtils

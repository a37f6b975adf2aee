#pragma once
// Values in JSON, as the shell tools read and print them: dictionaries become objects, arrays
// arrays, numbers, strings and booleans themselves; data is written {"$data": "<base64>"} and
// a date {"$date": "<ISO 8601 with milliseconds, UTC>"}. Numbers read back as qint64 when
// whole, as double otherwise.

#include <QJsonValue>
#include <QVariant>

namespace RVJsonForms {

QJsonValue toJson(const QVariant &value);
QVariant fromJson(const QJsonValue &json);

} // namespace RVJsonForms

/*
 * Walks a folder of quick-pick bundles and builds one filter from each bundle it can read. For a
 * bundle, the two files of one version folder are read and merged, and the result goes to the
 * filter's setQuickPickInfo. Failures travel upward as text in `error`, with an empty dictionary
 * or a null filter as the signal, until quickPickFiltersFromPath logs them and goes on with the
 * next bundle.
 */
#include "kit/Filters/RVQuickPickReader.h"

#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/crc64.h"
#include "kit/info/RVException.h"
#include "platform/logging/RVLogger.h"
#include "platform/plist/PropertyList.h"

#include <QDir>
#include <QFile>

namespace {

// 4194304 bytes; a file of exactly this size is still accepted.
constexpr qint64 kMaxQuickPickFileSize = 4 * 1024 * 1024;

// Gives the low 32 bits as eight lower-case digits, padded with zeros: 0x1a2b becomes "00001a2b".
// instanceIdFromName cuts the text into halves of four and so needs the fixed width.
QString low32Hex(const QByteArray &bytes)
{
    const std::uint64_t sum = crc_64(bytes);
    return QStringLiteral("%1").arg(static_cast<quint32>(sum & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
}

} // namespace

RVDictionary RVQuickPickReader::readDictionaryFile(const QString &path, QString *error)
{
    auto refuse = [&](const QString &message) {
        if (error)
            *error = message;
        return RVDictionary();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    if (file.size() > kMaxQuickPickFileSize)
        return refuse(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxQuickPickFileSize));
    // The read has its own bound, so memory use stays limited even if the file grows after the
    // size check.
    const QByteArray data = file.read(kMaxQuickPickFileSize + 1);

    QString reason;
    QVariant value;
    // The XML forms may have white space before them, while the binary mark must be at the very
    // first byte. Anything else is read as the old text form.
    const QByteArray head = data.left(64).trimmed();
    if (data.startsWith("bplist") || head.startsWith("<?xml") || head.startsWith("<plist"))
        value = PropertyList::readData(data, &reason);
    else
        value = PropertyList::readStrings(data, &reason);
    // A failed parse and a file whose top value is not a dictionary both end here; `reason`
    // decides which message is given.
    if (PlistValue::kindOf(value) != PlistValue::Kind::Dictionary)
        return refuse(reason.isEmpty() ? QStringLiteral("%1 holds no dictionary").arg(path)
                                       : QStringLiteral("Cannot read %1: %2").arg(path, reason));
    return PlistValue::toDictionary(value);
}

RVDictionary RVQuickPickReader::dictionaryFromQuickPickAtPath(const QString &bundlePath, QString *error)
{
    QDir versions(bundlePath + QLatin1String(pathToVersions));
    const QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (names.isEmpty()) {
        if (error)
            *error = QStringLiteral("%1 holds no version folder").arg(bundlePath);
        return {};
    }
    // One version is used, the first by name. Names sort as text, so "10" comes before "9".
    const QString version = names.first();
    const RVDictionary definition =
        readDictionaryFile(bundlePath + QString::fromLatin1(pathToDefinitionPlist).arg(version), error);
    // An empty dictionary is how readDictionaryFile reports failure, so both files must have at
    // least one entry for the bundle to be used.
    if (definition.isEmpty())
        return {};
    const RVDictionary info = readDictionaryFile(bundlePath + QString::fromLatin1(pathToInfoPlist).arg(version), error);
    if (info.isEmpty())
        return {};
    RVDictionary merged = info;
    for (auto it = definition.constBegin(); it != definition.constEnd(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

std::shared_ptr<RVQuickPickFilter> RVQuickPickReader::quickPickFilterFromBundle(const QString &bundlePath,
                                                                                QString *error)
{
    QString reason;
    const RVDictionary dict = dictionaryFromQuickPickAtPath(bundlePath, &reason);
    if (dict.isEmpty()) {
        if (error)
            *error = reason;
        return nullptr;
    }
    auto filter = RVQuickPickFilter::quickPickFilter();
    try {
        // setQuickPickInfo raises on a dictionary it refuses. Catching that here turns it into an
        // error text, so the loop over the bundles is not broken off.
        filter->setQuickPickInfo(dict);
    } catch (const RVException &exception) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(bundlePath, QString::fromUtf8(exception.what()));
        return nullptr;
    }
    filter->setIsActive(false);
    // This must follow setQuickPickInfo, which is what gives the filter its name.
    filter->setInstanceId(instanceIdFromName(filter->name().isNull() ? QString(QLatin1String("")) : filter->name()));
    return filter;
}

std::vector<std::shared_ptr<RVQuickPickFilter>> RVQuickPickReader::quickPickFiltersFromPath(const QString &folder)
{
    std::vector<std::shared_ptr<RVQuickPickFilter>> out;
    const QDir dir(folder);
    if (!dir.exists())
        return out;
    const QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        // The dot is part of the test and letter case counts: "Mail.quickpick" is taken,
        // "Mail.QuickPick" and "Mailquickpick" are not.
        if (!name.endsWith(QLatin1Char('.') + QLatin1String(quickPickExtension)))
            continue;
        const QString bundlePath = dir.filePath(name);
        QString error;
        if (auto filter = quickPickFilterFromBundle(bundlePath, &error)) {
            out.push_back(filter);
        } else {
            RVLOG_ERROR(QStringLiteral("Cannot parse quick pick file at path %1").arg(bundlePath));
            RVLOG_ERROR(QStringLiteral("Exception caught. %1").arg(error));
        }
    }
    return out;
}

QStringList RVQuickPickReader::installedQuickPickFolders()
{
    return {NSCommonRavloLocations::ravloQuickPicksFolder(),
            NSCommonRavloLocations::expandTilde(NSCommonRavloLocations::ravloUserQuickPicksFolder())};
}

QString RVQuickPickReader::instanceIdFromName(const QString &name)
{
    crc64_init();
    // Each part is the checksum of the previous part's lower-case text, so upper case may be
    // applied only at the end. Parts 11112222, 33334444, 55556666 and 77778888 give
    // 11112222-3333-4444-5555-666677778888. A change to any step gives existing quick picks new
    // identifiers.
    const QString g1 = low32Hex(name.toUtf8());
    const QString g2 = low32Hex(g1.toLatin1());
    const QString g3 = low32Hex(g2.toLatin1());
    const QString g4 = low32Hex(g3.toLatin1());
    return (g1 + QLatin1Char('-') + g2.left(4) + QLatin1Char('-') + g2.right(4) + QLatin1Char('-') + g3.left(4)
            + QLatin1Char('-') + g3.right(4) + g4)
        .toUpper();
}

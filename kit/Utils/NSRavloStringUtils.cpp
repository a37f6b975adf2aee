/*
 * Makes random identifiers and digit strings, turns plan error bits into text, and derives the
 * language code and hardware address as strings. The functions keep no state of their own; the
 * random ones draw on Qt's generators, and langCode() reads the environment at each call before
 * handing one locale name to langCodeForLocale().
 */
#include "kit/Utils/NSRavloStringUtils.h"

#include "kit/Utils/GetPrimaryMacAddress.h"
#include "kit/info/RVPlanError.h"

#include <QRandomGenerator>
#include <QUuid>


namespace NSRavloStringUtils {

QString generateGUID()
{
    // A random (version 4) id from the system's random source: every new version and its
    // metadata take one, so it must cost no more than that.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Fills 16 bytes from the process-wide generator, then overwrites the six bits that mark a version
// 4 id, which leaves 122 random bits.
QString generateRecordId()
{
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof words);
    // The high half of byte 6 becomes 4 and the low half stays random: 0xA7 turns into 0x47.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    // The top two bits become binary 10, so 0xFF turns into 0xBF and the fourth group of the text
    // starts with 8, 9, A or B.
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // the RFC 4122 variant
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

// Draws each digit separately, so leading zeros are kept and the length is 16 whatever the values;
// the result is text, not a number to convert and print again.
QString generateRand()
{
    QString digits;
    digits.reserve(16);
    QRandomGenerator *generator = QRandomGenerator::global();
    for (int i = 0; i < 16; ++i)
        digits.append(QLatin1Char(char('0' + generator->bounded(10))));
    return digits;
}

QString backupPlanErrorsDescription(std::uint32_t errors)
{
    // The order of the rows is the order of the texts in the result, whatever the numeric values
    // of the bits.
    static const std::pair<std::uint32_t, const char *> texts[] = {
        {RVPlanError::NoSpaceLeft, "no space left, "},
        {RVPlanError::NoRights, "no rights, "},
        {RVPlanError::BackupFolderMoved, "backup folder moved, "},
        {RVPlanError::TooManyFailures, "too many failures, "},
        {RVPlanError::PasswordNotLoaded, "password not loaded, "},
        {RVPlanError::PasswordNotStored, "password not stored, "},
        {RVPlanError::WriteFailed, "write error, "},
        {RVPlanError::ServerUnreachable, "server unreachable, "},
        {RVPlanError::OperationTimeout, "operation timeout, "},
        {RVPlanError::TooManyClients, "too many connected clients, "},
        {RVPlanError::LoginRefused, "login refused, "},
        {RVPlanError::CatalogDamaged, "catalog damaged, "},
        {RVPlanError::SettingsRecovered, "plan settings restored from their last copy, "},
        {RVPlanError::UntrustedCertificate, "server certificate not trusted, "},
        {RVPlanError::WrongPassword, "password does not open the backup on the destination, "},
        {RVPlanError::TransfersFailed, "files not backed up, "},
    };
    // Starts empty but not null, so that errors == 0 gives an empty string. NoSpaceLeft together
    // with WriteFailed gives "no space left, write error, ".
    QString description(QLatin1String(""));
    for (const auto &[bit, text] : texts)
        if (errors & bit)
            description.append(QLatin1String(text));
    return description;
}

QString langCodeForLocale(const QString &locale)
{
    // "language[_territory][.codeset][@modifier]"
    QString name = locale;
    // The size stands in when the separator is missing, because truncate() with -1 would empty the
    // name. "de_DE.UTF-8@euro" becomes "de_DE.UTF-8" here and "de_DE" after the next line.
    name.truncate(name.indexOf(QLatin1Char('@')) < 0 ? name.size() : name.indexOf(QLatin1Char('@')));
    name.truncate(name.indexOf(QLatin1Char('.')) < 0 ? name.size() : name.indexOf(QLatin1Char('.')));
    const qsizetype underscore = name.indexOf(QLatin1Char('_'));
    const QString language = underscore < 0 ? name : name.left(underscore);
    const QString territory = underscore < 0 ? QString() : name.mid(underscore + 1);

    if (language == QLatin1String("en"))
        return territory == QLatin1String("GB") ? QStringLiteral("en-GB") : QStringLiteral("en-US");
    if (language == QLatin1String("zh")) {
        // Traditional script where it is written; simplified elsewhere.
        if (territory == QLatin1String("TW") || territory == QLatin1String("HK") || territory == QLatin1String("MO"))
            return QStringLiteral("zh-TW");
        return QStringLiteral("zh-CN");
    }
    // Only the language counts for these, so "pt_PT" and "pt_BR" both give "pt-BR". The comparison
    // is case-sensitive, and a name such as "C" falls through to the default.
    static const std::pair<const char *, const char *> codes[] = {
        {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"}, {"it", "it-IT"}, {"ja", "ja-JA"}, {"pt", "pt-BR"},
    };
    for (const auto &[lang, code] : codes)
        if (language == QLatin1String(lang))
            return QString::fromLatin1(code);
    return QStringLiteral("en-US");
}

QString langCode()
{
    // "de:en" gives "de". An empty first entry counts as unset and lets the variables below
    // decide.
    QString first = qEnvironmentVariable("LANGUAGE").section(QLatin1Char(':'), 0, 0);
    // Highest priority first; the loop stops at the first variable that isn't empty. When none is
    // set, the empty name ends as "en-US".
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (!first.isEmpty())
            break;
        first = qEnvironmentVariable(name);
    }
    return langCodeForLocale(first);
}

QString macAddress()
{
    unsigned char address[6] = {};
    // "%20" is a blank already percent-encoded, so it can stand in a URL that inserts its values
    // as they are.
    if (!GetPrimaryMacAddress(address))
        return QStringLiteral("%20");
    return QString::asprintf("%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1], address[2], address[3],
                             address[4], address[5]);
}

} // namespace NSRavloStringUtils

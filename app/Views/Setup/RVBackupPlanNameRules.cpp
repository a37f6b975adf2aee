/*
 * Judges a proposed plan name and supplies the wording for each refusal. check() trims the name
 * and tests it in a fixed order, returning the first verdict that applies; alertMessage() and
 * alertInformative() turn that verdict into text. defaultName() stands apart and builds a
 * suggestion by length alone. No state is kept between calls.
 */
#include "app/Views/Setup/RVBackupPlanNameRules.h"

#include "app/Core/RVAppStrings.h"

QString RVBackupPlanNameRules::normalized(const QString &name)
{
    return name.trimmed();
}

// Only the listed names are trimmed here; `name` must arrive trimmed, as check() passes it. A
// listed "Home " matches "home", but a passed "home " matches nothing.
bool RVBackupPlanNameRules::containsIgnoringCase(const QStringList &names, const QString &name)
{
    for (const QString &n : names)
        if (QString::compare(n.trimmed(), name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

RVBackupPlanNameRules::Verdict RVBackupPlanNameRules::check(const QString &name, const QStringList &namesInUse)
{
    const QString n = normalized(name);
    if (n.isEmpty())
        return Verdict::Empty;
    if (n == QLatin1String(".") || n == QLatin1String("..") || n.contains(QLatin1Char('/')))
        return Verdict::NotAFolderName;
    for (const QChar c : n)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return Verdict::NotAFolderName; // NUL and other control characters
    // size() counts UTF-16 units, so an emoji outside the basic plane counts as two.
    if (n.size() > maximumLength() || n.toUtf8().size() > 255)
        return Verdict::TooLong;
    if (containsIgnoringCase(namesInUse, n))
        return Verdict::Exists;
    return Verdict::Ok;
}

QString RVBackupPlanNameRules::alertMessage(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Empty:
        return RVAppStrings::text("You must provide a name for your Backup Plan.");
    case Verdict::NotAFolderName:
        return RVAppStrings::text("This name cannot be used for a Backup Plan.");
    case Verdict::TooLong:
        return RVAppStrings::text("This name is too long for a Backup Plan.");
    case Verdict::Exists:
        return RVAppStrings::text("Backup Plan Already Exists Alert Message Text");
    case Verdict::Ok:
        break;
    }
    return {};
}

QString RVBackupPlanNameRules::alertInformative(Verdict verdict, const QString &name)
{
    switch (verdict) {
    case Verdict::Empty:
        return RVAppStrings::text("Please name your Backup Plan before continuing");
    case Verdict::NotAFolderName:
        return RVAppStrings::text("The name may not be \".\" or \"..\" and may not hold \"/\" or control characters.");
    case Verdict::TooLong:
        // The 50 is part of the string key, so it has to change together with maximumLength().
        return RVAppStrings::text("Please use at most 50 characters.");
    case Verdict::Exists:
        return RVAppStrings::text("Backup Plan Already Exists Alert Informative Text").arg(name);
    case Verdict::Ok:
        break;
    }
    return {};
}

QString RVBackupPlanNameRules::defaultName(const QString &userName, const QString &format)
{
    // With "%1's Backup" (11 characters) user names longer than 40 characters are cut to 40.
    const qsizetype formatLength = format.size();
    QString user = userName;
    // A format longer than 51 characters would make the count negative, which left() takes as the
    // whole string; qMax turns that into an empty user name.
    if (user.size() + formatLength - 1 > maximumLength())
        user = user.left(qMax<qsizetype>(0, maximumLength() + 1 - formatLength));
    return QString(format).arg(user);
}

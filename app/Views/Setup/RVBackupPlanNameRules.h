#pragma once
// What a plan name must be before the assistant goes on: it becomes the plan's folder on the
// destination, so it is one folder name, and it may not name a plan that exists already on
// this machine or on the chosen destination, compared without regard to case (destinations
// on case-insensitive disks would hold both plans in one folder).

#include <QString>
#include <QStringList>

class RVBackupPlanNameRules {
public:
    enum class Verdict { Ok, Empty, NotAFolderName, TooLong, Exists };

    // The longest name, in characters.
    static constexpr int maximumLength() { return 50; }

    // The name as it will be used: spaces at both ends removed.
    static QString normalized(const QString &name);
    // Checks the normalized name against the rules and the names in use.
    static Verdict check(const QString &name, const QStringList &namesInUse);
    static bool containsIgnoringCase(const QStringList &names, const QString &name);

    // The alert of a verdict other than Ok: message and informative text, both keys of the
    // strings table (the informative text of Exists takes the name as %1).
    static QString alertMessage(Verdict verdict);
    static QString alertInformative(Verdict verdict, const QString &name);

    // "%1's Backup" with the user name, the user name cut so the whole fits maximumLength().
    static QString defaultName(const QString &userName, const QString &format);
};

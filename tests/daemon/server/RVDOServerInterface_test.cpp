/*
 * Checks the description of the daemon's bus interface and the masking of secrets, without
 * starting a bus or a daemon: the tests use static members of RVDOServer. The command table from
 * methods() is checked against the member names derived from it, and the interface XML against the
 * file in the packaging folder. The masking test takes one plan in both directions, hiding stored
 * values and then putting the device's values back.
 */
#include "daemon/server/RVDOServer.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

namespace {

// Wraps the served XML in the header and node element of the shipped file. The whole text is
// compared, so even a change of wording or spacing here calls for rewriting that file.
QString documentedInterface()
{
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n"
                          "<!-- The backup daemon's commands on /KXDaemonConnection and its event signal.\n"
                          "     Every argument and result is one variant holding the value in the daemon's\n"
                          "     value encoding; records travel in their dictionary form. Methods annotated\n"
                          "     NoReply are one-way. The Selector annotation gives the command's full name. -->\n"
                          "<node name=\"/KXDaemonConnection\">\n")
        + RVDOServer::interfaceXml() + QStringLiteral("</node>\n");
}

} // namespace

TEST(RVDOServerInterface, FiftyTwoDistinctMembersNamedByTheirKeywords)
{
    const auto &methods = RVDOServer::methods();
    EXPECT_EQ(methods.size(), 52);
    QSet<QString> members;
    for (const auto &m : methods) {
        members.insert(RVDOServer::memberName(m.selector));
        // Each colon in a selector stands for one argument: backupPlanInfoForId: has one,
        // isInitializationDone none. The member name drops the colon and starts with a capital,
        // and the set above would shrink if two selectors came down to one name.
        EXPECT_EQ(m.selector.count(QLatin1Char(':')), m.argumentCount) << m.selector.toStdString();
    }
    EXPECT_EQ(members.size(), 52);
    EXPECT_EQ(RVDOServer::memberName(QStringLiteral("backupPlanInfoForId:")), QStringLiteral("BackupPlanInfoForId"));
    EXPECT_EQ(RVDOServer::memberName(QStringLiteral("isInitializationDone")), QStringLiteral("IsInitializationDone"));
    EXPECT_TRUE(members.contains(QStringLiteral("SearchKeywordInBackupPlanOptions")));
}

// The shipped description is the served one (RAVLO_WRITE_INTERFACE=1 rewrites it).
TEST(RVDOServerInterface, ShippedDescriptionMatchesTheServer)
{
    const QString path = QStringLiteral(RAVLO_SOURCE_DIR "/packaging/com.ravlo.KXRavlod.xml");
    if (qEnvironmentVariableIsSet("RAVLO_WRITE_INTERFACE")) {
        // The block's end closes this file and flushes it before it is read again, so in this mode
        // the comparison runs against what was just written.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(documentedInterface().toUtf8());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), documentedInterface());
}

TEST(RVDOServerInterface, SecretsAreMaskedAndMasksRestoreStoredValues)
{
    RVDictionary nested{{QStringLiteral("apiSecret"), QStringLiteral("s3")}, {QStringLiteral("label"), QStringLiteral("x")}};
    // Secrets sit at several depths: in the plan itself, in the device, and in a dictionary and an
    // array inside the device. The keys differ in case and wording, and ordinary fields such as
    // userName stand among them.
    RVDictionary device{{QStringLiteral("classId"), QStringLiteral("c")},
                        {QStringLiteral("password"), QStringLiteral("pw")},
                        {QStringLiteral("flickrToken"), QStringLiteral("tok")},
                        {QStringLiteral("userName"), QStringLiteral("ann")},
                        {QStringLiteral("accounts"), RVArray{RVDictionary{{QStringLiteral("Password"), QByteArray("b")}}}},
                        {QStringLiteral("extra"), nested}};
    RVDictionary plan{{QStringLiteral("Password"), QByteArray(32, '\x01')}, {QStringLiteral("DeviceInfo"), device}};

    const RVDictionary masked = RVDOServer::clientPlanDictionary(plan);
    const QString text = PlistValue::describe(masked);
    // The pattern takes in the equals sign and the semicolon, so "= pw;" matches a whole value and
    // not letters that happen to occur in a key.
    for (const char *secret : {"pw", "tok", "s3"})
        EXPECT_FALSE(text.contains(QStringLiteral("= %1;").arg(QLatin1String(secret)))) << secret;
    EXPECT_EQ(PlistValue::toData(masked.value(QStringLiteral("Password"))), QByteArray("*****"));
    const RVDictionary maskedDevice = PlistValue::toDictionary(masked.value(QStringLiteral("DeviceInfo")));
    EXPECT_EQ(PlistValue::toString(maskedDevice.value(QStringLiteral("userName"))), QStringLiteral("ann"));
    EXPECT_NE(PlistValue::toData(PlistValue::toDictionary(PlistValue::toArray(maskedDevice.value(QStringLiteral("accounts"))).value(0))
                                     .value(QStringLiteral("Password"))),
              QByteArray("b"));

    // A client sends the masked form back with one real change: the stored secrets come back.
    RVDictionary edited = maskedDevice;
    edited.insert(QStringLiteral("userName"), QStringLiteral("bob"));
    // The edited form comes first, the stored device second. Masked values are replaced by the
    // stored ones, while a real change is kept: userName ends as bob although the stored device
    // says ann.
    const RVDictionary restored = RVDOServer::restoreMaskedSecrets(edited, device);
    EXPECT_EQ(PlistValue::toString(restored.value(QStringLiteral("password"))), QStringLiteral("pw"));
    EXPECT_EQ(PlistValue::toString(restored.value(QStringLiteral("flickrToken"))), QStringLiteral("tok"));
    EXPECT_EQ(PlistValue::toString(PlistValue::toDictionary(restored.value(QStringLiteral("extra"))).value(QStringLiteral("apiSecret"))),
              QStringLiteral("s3"));
    EXPECT_EQ(PlistValue::toString(restored.value(QStringLiteral("userName"))), QStringLiteral("bob"));
}

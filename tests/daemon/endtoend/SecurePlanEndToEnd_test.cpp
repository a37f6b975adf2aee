// Secure plans end to end: the copies on the destination are ciphered, each with an
// initialisation vector of its own, edits keep adding versions, and restores over the bus give
// the plain bytes back, never with a wrong password.
#include "daemon/BackupPlan/BackupDB/RVFileMetaContent.h"
#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/Utils/RVHashUtils.h"
#include "kit/info/RVFileMetadataInfo.h"
#include "kit/info/RVPlanError.h"
#include "platform/plist/PropertyList.h"
#include "tests/daemon/endtoend/BackupEndToEndFixture.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/Decipher.h"

using namespace EndToEnd;
using Client = TestSupport::DaemonClient;

namespace {

// The plan's key: 32 bytes, as a client hands them over.
const QByteArray kKey = QByteArray::fromHex("8c1f4be0a5d27e6913ce0b4f7a6d52e1c09f3b8a7d6e5f4031a2b3c4d5e6f708");
const QByteArray kWrongKey = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

class SecurePlanEndToEnd : public BackupEndToEnd {
protected:
    void addSecurePlan(const QString &id) { addPlan(id, QJsonObject{{QStringLiteral("isSecure"), true}}, kKey); }

    // The initialisation vectors of a file's versions, oldest first.
    QList<QByteArray> ivs(const QString &path) const
    {
        auto fm = RVMountableDeviceFileManager::fileManager();
        fm->setRootPath(destination());
        fm->setDeviceRootPath(m_planName);
        auto list = RVFileMetaContent::fileMetaContent();
        list->setDeviceFileManager(fm);
        list->setPath(path);
        list->read();
        QList<QByteArray> out;
        for (const auto &version : list->versions())
            out.append(list->ivForVersionId(version->id()));
        return out;
    }

    // A folder only the plan's owner writes in.
    QString target(const QString &name)
    {
        const QString path = m_folder.filePath(name);
        QDir().mkpath(path);
        giveToUser(path);
        ::chmod(QFile::encodeName(path).constData(), 0700);
        return path;
    }

    // Runs one restore call and answers the failures it reported (null when it never completed).
    static std::optional<QJsonArray> restore(Client &client, const QJsonArray &call)
    {
        const QString id = call.at(1).toString();
        if (!client.call(call).contains(QStringLiteral("$reply")))
            return std::nullopt;
        QJsonObject done;
        if (!client.waitForEvent(QStringLiteral("restoreCompletedNotification"), id, &done))
            return std::nullopt;
        return done.value(QStringLiteral("param4")).toArray();
    }

    // A secure plan `id` shown (and stored) under the name `name`, with these password bytes.
    QString securePlanJson(const QString &id, const QString &name, const QJsonValue &password) const
    {
        QJsonObject plan = QJsonDocument::fromJson(planJson(id, QJsonObject{{QStringLiteral("isSecure"), true}}).toUtf8()).object();
        plan.insert(QStringLiteral("Name"), name);
        if (!password.isUndefined())
            plan.insert(QStringLiteral("Password"), password);
        return QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact));
    }

    // The plan settings file in the plan folder named `name`.
    QString settingsFile(const QString &name) const
    {
        return destination() + QLatin1Char('/') + name + QStringLiteral("/.RavloBackupPlanSettings.plist");
    }
    RVDictionary settingsOf(const QString &name) const { return PropertyList::readData(readAll(settingsFile(name))).toMap(); }

    QJsonObject propertiesOf(const QString &id)
    {
        const Result r = call(QStringLiteral("BackupPlanPropertiesForId"), {QStringLiteral("\"%1\"").arg(id)});
        return QJsonDocument::fromJson("[" + r.out.toUtf8() + "]").array().at(0).toObject();
    }

    QJsonObject secureDevice() const
    {
        return {{QStringLiteral("classId"), kInternalDisk},
                {QStringLiteral("mountPath"), QStringLiteral("/")},
                {QStringLiteral("destinationDirectory"), destination()},
                {QStringLiteral("doNotUseRavloPathComponent"), true},
                {QStringLiteral("isSecure"), true}};
    }
    // The plan as a client that only knows the destination describes it.
    QJsonObject definitionWithKey(const QByteArray &key) const
    {
        return {{QStringLiteral("id"), QStringLiteral("SECURE-ELSEWHERE")},
                {QStringLiteral("Name"), m_planName},
                {QStringLiteral("Password"), toJson(key)}};
    }
};

} // namespace

TEST_F(SecurePlanEndToEnd, CopiesAreCipheredEditsAddVersionsAndRestoresGiveThePlainBytesBack)
{
    const QString edited = source() + QStringLiteral("/notes.txt");
    const QMap<QString, QByteArray> files{{edited, QByteArray("the first words of a secret, ").repeated(2000)},
                                          {source() + QStringLiteral("/sub/large.bin"), randomBytes(1024 * 1024 + 7)},
                                          {source() + QStringLiteral("/sub/small"), QByteArray("x")}};
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        write(it.key(), it.value());
    addSecurePlan(QStringLiteral("Secure"));

    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == files.size(); }))
        << QJsonDocument(properties()).toJson().toStdString();
    // The keys the plan made, from its password and what its settings on the destination keep.
    const RVDictionary planSettings = settingsOf(m_planName);
    const auto keys = RVPlanKeys::open(kKey, PlistValue::toData(planSettings.value(QStringLiteral("Password"))),
                                       planSettings.value(QStringLiteral("KeyDerivation")).toMap());
    ASSERT_TRUE(keys);
    QSet<QByteArray> seenIvs;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QByteArray stored = readAll(copyOf(it.key()));
        EXPECT_EQ(stored.size(), it.value().size()) << it.key().toStdString();
        // A copy of a few bytes may match its plain text by chance; a longer one never does.
        if (it.value().size() >= 16)
            EXPECT_NE(stored, it.value()) << it.key().toStdString() << " is stored in the clear";
        const auto list = versions(it.key());
        ASSERT_EQ(list.size(), 1u) << it.key().toStdString();
        EXPECT_TRUE(PlistValue::toBool(list.front()->encrypted())) << it.key().toStdString();
        const QList<QByteArray> vectors = ivs(it.key());
        ASSERT_EQ(vectors.size(), 1);
        EXPECT_EQ(vectors.first().size(), RVFileMetaContent::IVLength);
        // The copy is the plain text ciphered under the plan's key and its own vector.
        EXPECT_EQ(TestSupport::decipher(stored, *keys, vectors.first()), it.value()) << it.key().toStdString();
        seenIvs.insert(vectors.first());
    }
    EXPECT_EQ(seenIvs.size(), files.size()) << "two copies share an initialisation vector";
    // The same plain text ciphered under another vector gives other bytes.
    EXPECT_FALSE(readAll(copyOf(edited)).contains(QByteArray("the first words of a secret, ")));

    // Each edit adds a version, ciphered under a vector of its own.
    QList<QByteArray> contents{files.value(edited)};
    for (int edit = 1; edit <= 2; ++edit) {
        QThread::msleep(1100); // the older copies are named after the second they were made
        contents.append(QByteArray("edit ") + QByteArray::number(edit) + QByteArray(": ") + randomBytes(64 * 1024));
        write(edited, contents.last());
        ASSERT_TRUE(poll([&] { return versions(edited).size() == size_t(edit) + 1; }))
            << "edit " << edit << " never reached the destination: "
            << QJsonDocument(properties()).toJson().toStdString();
    }
    ASSERT_TRUE(poll([&] { return upToDate(); }));
    const auto list = versions(edited);
    ASSERT_EQ(list.size(), 3u);
    for (const auto &version : list)
        EXPECT_TRUE(PlistValue::toBool(version->encrypted()));
    const QList<QByteArray> vectors = ivs(edited);
    EXPECT_EQ(QSet<QByteArray>(vectors.begin(), vectors.end()).size(), 3);
    EXPECT_NE(readAll(copyOf(edited)), contents.last());
    EXPECT_EQ(property("BackupPlanErrors"), 0);

    // Restores through the plan: the current version and the oldest one, byte for byte.
    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady()) << "the client did not start";
    const QString current = target(QStringLiteral("current"));
    auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFileFromPathToPathForBackupPlan"),
                                     QStringLiteral("R-current"), edited, current, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(current + QStringLiteral("/notes.txt")), contents.last());

    const QString older = target(QStringLiteral("older"));
    const auto &oldest = list.front();
    ASSERT_TRUE(oldest->metadata() && !oldest->metadata()->isEmpty());
    failures = restore(client, {QStringLiteral("RestoreVersionHavingVersionIdAndMetadataIdFromPathToPathForBackupPlan"),
                                QStringLiteral("R-older"), oldest->id(), oldest->metadata()->last()->id(), edited, older,
                                m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(older + QStringLiteral("/notes.txt")), contents.first());

    // Straight from the destination: the right key restores; with a wrong one the destination
    // is not even handed out.
    EXPECT_TRUE(client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definitionWithKey(kWrongKey)})
                    .value(QStringLiteral("$reply"))
                    .isNull());
    const QStringList paths = files.keys();
    {
        const QString name = QStringLiteral("right");
        const QJsonObject definition = definitionWithKey(kKey);
        const QString handle =
            client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definition}).value(QStringLiteral("$reply")).toString();
        ASSERT_FALSE(handle.isEmpty()) << client.heard().toStdString();
        const QString folder = target(name);
        failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                    QStringLiteral("R-") + name, QJsonArray::fromStringList(paths), folder, handle,
                                    definition});
        ASSERT_TRUE(failures) << client.heard().toStdString();
        EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
        EXPECT_EQ(readAll(folder + QStringLiteral("/notes.txt")), contents.last());
        EXPECT_EQ(readAll(folder + QStringLiteral("/large.bin")), files.value(source() + QStringLiteral("/sub/large.bin")));
        client.call({QStringLiteral("UnregisterDevice"), handle});
    }
}

TEST_F(SecurePlanEndToEnd, ASecondPlanWithAnotherPasswordNeverTakesTheBackupOver)
{
    const QString letter = source() + QStringLiteral("/letter.txt");
    const QByteArray words = QByteArray("the first plan's words, ").repeated(400);
    write(letter, words);
    addSecurePlan(QStringLiteral("Secure"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }))
        << QJsonDocument(properties()).toJson().toStdString();
    const QByteArray settingsBefore = readAll(settingsFile(m_planName));
    const QByteArray copyBefore = readAll(copyOf(letter));
    ASSERT_FALSE(settingsBefore.isEmpty());
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"Secure\"")}).status, 0);
    ASSERT_TRUE(poll([&] { return propertiesOf(QStringLiteral("Secure")).isEmpty(); }, 20000));

    // Another plan of the same name, so the same folder, with other password bytes: it is told
    // why it stores nothing, and the folder stays as the first plan left it.
    const Result added = call(QStringLiteral("AddBackupPlan"), {securePlanJson(QStringLiteral("Intruder"), m_planName, toJson(kWrongKey))});
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    ASSERT_TRUE(poll([&] { return (propertiesOf(QStringLiteral("Intruder")).value(QStringLiteral("BackupPlanErrors")).toInteger() & RVPlanError::WrongPassword) != 0; }))
        << QJsonDocument(propertiesOf(QStringLiteral("Intruder"))).toJson().toStdString();
    write(letter, QByteArray("the intruder's words"));
    QThread::msleep(1500); // an upload of the edit would show now
    EXPECT_EQ(readAll(settingsFile(m_planName)), settingsBefore) << "the settings file was rewritten";
    EXPECT_EQ(readAll(copyOf(letter)), copyBefore) << "the stored copy was replaced";
    EXPECT_EQ(versions(letter).size(), 1u);
    EXPECT_EQ(propertiesOf(QStringLiteral("Intruder")).value(QStringLiteral("StoredFilesCount")).toInteger(), 0);
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"Intruder\"")}).status, 0);
    ASSERT_TRUE(poll([&] { return propertiesOf(QStringLiteral("Intruder")).isEmpty(); }, 20000));

    // The right password still opens the backup straight from the destination.
    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady()) << "the client did not start";
    const QJsonObject definition = definitionWithKey(kKey);
    const QString handle =
        client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definition}).value(QStringLiteral("$reply")).toString();
    ASSERT_FALSE(handle.isEmpty()) << client.heard().toStdString();
    const QString folder = target(QStringLiteral("right"));
    const auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                           QStringLiteral("R-right"), QJsonArray{letter}, folder, handle, definition});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(folder + QStringLiteral("/letter.txt")), words);
    client.call({QStringLiteral("UnregisterDevice"), handle});

    // The same plan set up again with its password goes on where it was.
    const Result again = call(QStringLiteral("AddBackupPlan"), {securePlanJson(QStringLiteral("Again"), m_planName, toJson(kKey))});
    ASSERT_EQ(again.status, 0) << again.err.toStdString();
    m_planId = QStringLiteral("Again");
    ASSERT_TRUE(poll([&] { return upToDate() && versions(letter).size() == 2; }))
        << QJsonDocument(properties()).toJson().toStdString();
    EXPECT_EQ(property("BackupPlanErrors"), 0);
}

TEST_F(SecurePlanEndToEnd, ACopyChangedOnTheDestinationIsAFailedFileNeverWrongBytes)
{
    const QString kept = source() + QStringLiteral("/kept.bin");
    const QString changed = source() + QStringLiteral("/changed.bin");
    const QByteArray keptBytes = randomBytes(70 * 1024);
    write(kept, keptBytes);
    write(changed, randomBytes(70 * 1024));
    addSecurePlan(QStringLiteral("Secure"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 2; }))
        << QJsonDocument(properties()).toJson().toStdString();

    // What the destination keeps: how the keys are made, a check value that is not the digest of
    // the key, and a code with every copy ...
    const RVDictionary settings = settingsOf(m_planName);
    const RVDictionary derivation = settings.value(QStringLiteral("KeyDerivation")).toMap();
    EXPECT_EQ(derivation.value(QStringLiteral("Function")).toString(), QStringLiteral("scrypt"));
    EXPECT_GE(PlistValue::toData(derivation.value(QStringLiteral("Salt"))).size(), 16);
    QByteArray keyDigest(32, '\0');
    RVHashUtils::SHA256(kKey.constData(), uint32_t(kKey.size()), reinterpret_cast<unsigned char *>(keyDigest.data()));
    const QByteArray check = PlistValue::toData(settings.value(QStringLiteral("Password")));
    EXPECT_EQ(check.size(), 32);
    EXPECT_NE(check, keyDigest);
    const QByteArray list = readAll(QFileInfo(copyOf(changed)).path() + QStringLiteral("/.Ravlo changed.bin.plist"));
    // ... bound to its place, and a code of the list as a whole.
    EXPECT_TRUE(list.contains("<key>boundAuthenticationCode</key>")) << list.toStdString();
    EXPECT_TRUE(list.contains("<key>listAuthenticationCode</key>")) << list.toStdString();

    // The holder of the destination flips one bit of a stored copy.
    {
        QFile copy(copyOf(changed));
        ASSERT_TRUE(copy.open(QIODevice::ReadWrite));
        ASSERT_TRUE(copy.seek(40000));
        char byte = 0;
        ASSERT_TRUE(copy.getChar(&byte));
        ASSERT_TRUE(copy.seek(40000));
        ASSERT_TRUE(copy.putChar(char(byte ^ 0x01)));
    }

    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady()) << "the client did not start";
    const QString folder = target(QStringLiteral("back"));
    const auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"),
                                           QStringLiteral("R-back"), QJsonArray{kept, changed}, folder, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    ASSERT_EQ(failures->size(), 1) << client.heard().toStdString();
    EXPECT_TRUE(QJsonDocument(failures->first().toObject()).toJson().contains("changed.bin")) << client.heard().toStdString();
    EXPECT_EQ(readAll(folder + QStringLiteral("/kept.bin")), keptBytes);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/changed.bin"))) << "the changed copy was handed out";
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("kept.bin")});
}

TEST_F(SecurePlanEndToEnd, APasswordIsBytesAndASecurePlanNeedsOne)
{
    struct Case {
        const char *what;
        QJsonValue password; // undefined: none given
        const char *reason;
    };
    const Case cases[] = {
        {"text", QJsonValue(QStringLiteral("my password")), "must be bytes"},
        {"a number", QJsonValue(1234), "must be bytes"},
        {"none", QJsonValue(QJsonValue::Undefined), "needs a password"},
        {"no bytes", toJson(QByteArray()), "needs a password"},
    };
    for (const Case &c : cases) {
        const Result r = call(QStringLiteral("AddBackupPlan"), {securePlanJson(QStringLiteral("Refused"), QStringLiteral("Refused"), c.password)});
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.reason))) << c.what << ": " << r.err.toStdString();
    }
    EXPECT_TRUE(propertiesOf(QStringLiteral("Refused")).isEmpty());
}

namespace {

// The version list beside a stored copy.
QString listOf(const QString &copy)
{
    const QFileInfo info(copy);
    return info.path() + QStringLiteral("/.Ravlo ") + info.fileName() + QStringLiteral(".plist");
}

void putBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QVariantList recordsOf(const QString &list)
{
    return PropertyList::readData(readAll(list)).toList();
}

void putRecords(const QString &list, const QVariantList &records)
{
    putBytes(list, PropertyList::toXml(QVariant(records)));
}

// The message of the failure a completion notice gives for a file, empty when none.
QString failureFor(const QJsonArray &failures, const QString &path)
{
    for (const QJsonValue &failure : failures) {
        const QJsonObject info = failure.toObject();
        if (QJsonDocument(info).toJson().contains(QFileInfo(path).fileName().toUtf8()))
            return QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact));
    }
    return QString();
}

} // namespace

// Someone who can write to the destination moves copies and their records around: a copy
// swapped with another file's, a version put in another version's place, the list and copy put
// back from before the last edit, a list reordered. Each is a failed file with its reason, and
// nothing of them reaches the target folder. A list turned back into the last format (codes over
// vector and bytes alone, no seal) fails through the plan, whose catalog knows it sealed, and
// still restores straight from the destination, its code checked.
TEST_F(SecurePlanEndToEnd, CopiesMovedOrPutBackOnTheDestinationAreFailedFilesWithTheirReason)
{
    const QString a = source() + QStringLiteral("/a.txt"), b = source() + QStringLiteral("/b.txt");
    const QString moved = source() + QStringLiteral("/moved.txt"), rolled = source() + QStringLiteral("/rolled.txt");
    const QString reordered = source() + QStringLiteral("/reordered.txt");
    const QString last = source() + QStringLiteral("/last.txt");
    auto content = [](const char *name, int version) { return (QByteArray(name) + " version " + QByteArray::number(version) + ' ').repeated(100).left(3000); };
    for (const QString &path : {a, b, moved, rolled, reordered, last})
        write(path, content(qPrintable(QFileInfo(path).baseName()), 1));
    addSecurePlan(QStringLiteral("Secure"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 6; }))
        << QJsonDocument(properties()).toJson().toStdString();
    // The rolled file's list and copy as they are before its edit.
    const QByteArray rolledList = readAll(listOf(copyOf(rolled)));
    const QByteArray rolledCopy = readAll(copyOf(rolled));
    // A second version of three files (the older copies are named after the second they were made).
    QThread::msleep(1100);
    for (const QString &path : {moved, rolled, reordered})
        write(path, content(qPrintable(QFileInfo(path).baseName()), 2));
    ASSERT_TRUE(poll([&] {
        return upToDate() && versions(moved).size() == 2 && versions(rolled).size() == 2 && versions(reordered).size() == 2;
    })) << QJsonDocument(properties()).toJson().toStdString();
    const QString folder = QFileInfo(copyOf(a)).path();
    auto datedName = [](const QVariant &record) { return record.toMap().value(QStringLiteral("datedFileName")).toString(); };

    // Swapped: a's list and copy exchanged with b's.
    for (const QString &name : {listOf(copyOf(a)), copyOf(a)}) {
        const QString other = QString(name).replace(QStringLiteral("a.txt"), QStringLiteral("b.txt"));
        ASSERT_TRUE(QFile::rename(name, name + QStringLiteral(".swap")));
        ASSERT_TRUE(QFile::rename(other, name));
        ASSERT_TRUE(QFile::rename(name + QStringLiteral(".swap"), other));
    }
    // Another version's place: the first copy under the plain name, the newest record holding
    // the first one's vector, codes and digest.
    {
        QVariantList records = recordsOf(listOf(copyOf(moved)));
        ASSERT_EQ(records.size(), 2);
        QVariantMap first = records.at(0).toMap(), last = records.at(1).toMap();
        for (auto it = first.cbegin(); it != first.cend(); ++it)
            if (it.value().typeId() == QMetaType::QByteArray)
                last.insert(it.key(), it.value());
        records[1] = last;
        putRecords(listOf(copyOf(moved)), records);
        putBytes(copyOf(moved), readAll(folder + QLatin1Char('/') + datedName(records.at(0))));
    }
    // Put back: the list and the copy as they were before the edit.
    putBytes(listOf(copyOf(rolled)), rolledList);
    putBytes(copyOf(rolled), rolledCopy);
    // Reordered: the first version made the current one, each copy under the name its place gives.
    {
        QVariantList records = recordsOf(listOf(copyOf(reordered)));
        ASSERT_EQ(records.size(), 2);
        const QString firstDated = folder + QLatin1Char('/') + datedName(records.at(0));
        const QString secondDated = folder + QLatin1Char('/') + datedName(records.at(1));
        ASSERT_TRUE(QFile::rename(copyOf(reordered), secondDated));
        ASSERT_TRUE(QFile::rename(firstDated, copyOf(reordered)));
        std::swap(records[0], records[1]);
        putRecords(listOf(copyOf(reordered)), records);
    }

    // The last format: the copy's code over its vector and ciphered bytes alone, no seal.
    const RVDictionary settings = settingsOf(m_planName);
    const auto keys = RVPlanKeys::open(kKey, PlistValue::toData(settings.value(QStringLiteral("Password"))),
                                       settings.value(QStringLiteral("KeyDerivation")).toMap());
    ASSERT_TRUE(keys);
    auto putLastFormat = [&](bool rightCode) {
        QVariantList records = recordsOf(listOf(copyOf(last)));
        ASSERT_EQ(records.size(), 1);
        QVariantMap record = records.first().toMap();
        const QByteArray stored = readAll(copyOf(last));
        RVCopyAuthenticator code;
        ASSERT_TRUE(code.begin(keys->macKey(), record.value(QStringLiteral("iv")).toByteArray()));
        code.update(stored.constData(), size_t(stored.size()));
        QByteArray lastCode = code.finish();
        if (!rightCode)
            lastCode[0] = char(lastCode[0] ^ 0x01);
        for (const QString &key : {QStringLiteral("boundAuthenticationCode"), QStringLiteral("listAuthenticationCode"),
                                   QStringLiteral("listGeneration")})
            record.remove(key);
        record.insert(QStringLiteral("authenticationCode"), lastCode);
        records.first() = record;
        putRecords(listOf(copyOf(last)), records);
    };
    ASSERT_NO_FATAL_FAILURE(putLastFormat(true));

    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady()) << "the client did not start";
    const QString back = target(QStringLiteral("back"));
    auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForBackupPlan"), QStringLiteral("R-moved"),
                                     QJsonArray{a, b, moved, rolled, reordered, last}, back, m_planId});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_EQ(failures->size(), 6) << client.heard().toStdString();
    const struct {
        QString path;
        const char *reason;
    } expected[] = {{a, "was changed"},         {b, "was changed"},         {moved, "was changed"},
                    {rolled, "older version list"}, {reordered, "was changed"}, {last, "older version list"}};
    for (const auto &e : expected)
        EXPECT_TRUE(failureFor(*failures, e.path).contains(QLatin1String(e.reason)))
            << QFileInfo(e.path).fileName().toStdString() << ": " << failureFor(*failures, e.path).toStdString();
    EXPECT_EQ(QDir(back).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    // Straight from the destination: the last format's copy restores; with its code wrong, never.
    const QJsonObject definition = definitionWithKey(kKey);
    const QString handle =
        client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definition}).value(QStringLiteral("$reply")).toString();
    ASSERT_FALSE(handle.isEmpty()) << client.heard().toStdString();
    const QString straight = target(QStringLiteral("straight"));
    failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                QStringLiteral("R-last"), QJsonArray{last}, straight, handle, definition});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failures->isEmpty()) << client.heard().toStdString();
    EXPECT_EQ(readAll(straight + QStringLiteral("/last.txt")), content("last", 1));
    ASSERT_NO_FATAL_FAILURE(putLastFormat(false));
    const QString wrong = target(QStringLiteral("wrong"));
    failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                QStringLiteral("R-last-wrong"), QJsonArray{last}, wrong, handle, definition});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_TRUE(failureFor(*failures, last).contains(QLatin1String("was changed"))) << client.heard().toStdString();
    EXPECT_EQ(QDir(wrong).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    client.call({QStringLiteral("UnregisterDevice"), handle});
}

// With the password's check value and the key derivation taken out of the settings file and the
// codes out of a record, the destination looks like a backup of older versions, whose password
// bytes are the key. A folder a plan of this computer stores in with authenticated copies is
// never read so; once no plan knows it, what is read so is restored but said to be unchecked,
// and replaces no file that is there.
TEST_F(SecurePlanEndToEnd, ADestinationMadeToLookOlderIsNeverReadAsGoodBytes)
{
    const QString letter = source() + QStringLiteral("/letter.txt");
    const QByteArray words = QByteArray("a letter's words, ").repeated(200);
    write(letter, words);
    addSecurePlan(QStringLiteral("Secure"));
    ASSERT_TRUE(poll([&] { return upToDate() && property("StoredFilesCount") == 1; }))
        << QJsonDocument(properties()).toJson().toStdString();
    // What makes the backup look older: no check value, no derivation, no codes.
    auto strip = [&] {
        RVDictionary settings = settingsOf(m_planName);
        settings.remove(QStringLiteral("Password"));
        settings.remove(QStringLiteral("KeyDerivation"));
        putBytes(settingsFile(m_planName), PropertyList::toXml(settings));
        QVariantList records = recordsOf(listOf(copyOf(letter)));
        ASSERT_EQ(records.size(), 1);
        QVariantMap record = records.first().toMap();
        for (const QString &key : {QStringLiteral("authenticationCode"), QStringLiteral("boundAuthenticationCode"),
                                   QStringLiteral("listAuthenticationCode"), QStringLiteral("listGeneration")})
            record.remove(key);
        records.first() = record;
        putRecords(listOf(copyOf(letter)), records);
    };
    ASSERT_NO_FATAL_FAILURE(strip());

    // The plan that stores there is known: its folder is not handed out as an older backup.
    Client client(m_session, m_owner);
    ASSERT_TRUE(client.isReady()) << "the client did not start";
    const QJsonObject definition = definitionWithKey(kKey);
    EXPECT_TRUE(client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definition}).value(QStringLiteral("$reply")).toString().isEmpty())
        << client.heard().toStdString();

    // No plan knows it any more: read as an older backup, restored, and said to be unchecked.
    ASSERT_EQ(call(QStringLiteral("RemoveBackupPlan"), {QStringLiteral("\"Secure\"")}).status, 0);
    ASSERT_TRUE(poll([&] { return propertiesOf(QStringLiteral("Secure")).isEmpty(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(strip()); // the plan wrote its settings as it stopped
    const QString handle =
        client.call({QStringLiteral("RegisterDeviceForBackupPlan"), secureDevice(), definition}).value(QStringLiteral("$reply")).toString();
    ASSERT_FALSE(handle.isEmpty()) << client.heard().toStdString();
    const QString folder = target(QStringLiteral("elsewhere"));
    auto failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                     QStringLiteral("R-elsewhere"), QJsonArray{letter}, folder, handle, definition});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    ASSERT_EQ(failures->size(), 1) << client.heard().toStdString();
    EXPECT_TRUE(failureFor(*failures, letter).contains(QLatin1String("unchecked"))) << client.heard().toStdString();
    // ... and over the file in its own folder, never.
    failures = restore(client, {QStringLiteral("RestoreLastVersionOfFilesFromPathsToPathForDestinationDeviceAndBackupPlan"),
                                QStringLiteral("R-in-place"), QJsonArray{letter}, source(), handle, definition});
    ASSERT_TRUE(failures) << client.heard().toStdString();
    EXPECT_EQ(failures->size(), 1) << client.heard().toStdString();
    EXPECT_EQ(readAll(letter), words);
    client.call({QStringLiteral("UnregisterDevice"), handle});
}

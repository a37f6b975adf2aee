/*
 * Checks the password helpers in two layers. The hashing and cipher tests compare results with
 * published vectors and with the openssl command-line program, run as a child process, so the code
 * is not measured against itself alone. The PasswordStore tests then point the program at a
 * temporary root and drive add, fetch and remove through RVPasswordUtils, while looking at the
 * resulting file directly for its mode, inode, neighbours and bytes. Failures come back from the
 * small helpers as readable marker strings, so a mismatch in an expectation says what went wrong.
 */
#include "kit/Utils/NSCommonRavloLocations.h"
#include "kit/Utils/RVHashUtils.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/info/RVException.h"
#include "platform/keychain/RVKeychainFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <openssl/evp.h>

#include <memory>
#include <sys/stat.h>

namespace {

QByteArray hex(const char *text) { return QByteArray::fromHex(text); }

// Runs a whole buffer through a context made by RVPasswordUtils. The default piece of 7 bytes does
// not divide the 16-byte AES block, so the context has to carry its position inside a block from
// one call to the next. There is no final call because CFB as a stream has no padding and holds
// nothing back.
QByteArray runCipher(bool encrypt, const QByteArray &key, const QByteArray &iv, const QByteArray &input, size_t chunk = 7)
{
    // The deleter frees the context on the early returns as well as on the normal one.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const bool ready = encrypt ? RVPasswordUtils::initEncryptionContext(ctx.get(), key, iv)
                               : RVPasswordUtils::initDecryptionContext(ctx.get(), key, iv);
    if (!ready)
        return QByteArray("<no context>");
    // Fed in odd pieces, as uploads feed blocks: the stream cipher keeps every length.
    QByteArray out;
    for (qsizetype at = 0; at < input.size(); at += qsizetype(chunk)) {
        const QByteArray piece = input.mid(at, qsizetype(chunk));
        // The block has no spare room: this relies on a stream cipher writing exactly as many
        // bytes as it reads.
        QByteArray block(piece.size(), '\0');
        int n = 0;
        EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char *>(block.data()), &n,
                         reinterpret_cast<const unsigned char *>(piece.constData()), int(piece.size()));
        if (n != piece.size())
            return QByteArray("<length changed>");
        out += block;
    }
    return out;
}

// Gives back what the tool wrote on standard output. The exit code is not looked at, so a tool
// that fails shows up as an output that does not match. The tests that use this need openssl on
// the search path.
QByteArray opensslTool(const QStringList &arguments, const QByteArray &input)
{
    QProcess tool;
    tool.start(QStringLiteral("openssl"), arguments);
    if (!tool.waitForStarted(10000))
        return QByteArray("<openssl not started>");
    tool.write(input);
    // Closing the channel is what tells the tool its input has ended; without it the tool would go
    // on reading until the wait below ran out. The data queued by write() is passed on during that
    // wait.
    tool.closeWriteChannel();
    tool.waitForFinished(30000);
    return tool.readAllStandardOutput();
}

} // namespace

TEST(RVHashUtils, MatchesPublishedDigestsAndTheOpensslTool)
{
    // The lengths matter as much as the text: the third message has 56 bytes, so its padding
    // spills into a second block, and the last has 1000000 = 15625 * 64 bytes, so its padding
    // fills a block of its own.
    const struct {
        QByteArray message;
        const char *digest;
    } published[] = {
        {QByteArray(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {QByteArray("abc"), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"},
        {QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {QByteArray(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : published)
        EXPECT_EQ(RVHashUtils::SHA256(c.message).toHex(), QByteArray(c.digest)) << c.message.left(10).constData();

    // The padding boundaries (55 bytes take one block of padding, 56 to 64 two).
    for (int length : {55, 56, 63, 64, 65, 119, 120}) {
        // 119 is 64 + 55 and 120 is 64 + 56, so the last two lengths repeat the same edge after
        // one full block has been taken in.
        QByteArray message(length, '\0');
        for (int i = 0; i < length; ++i)
            message[i] = char('A' + i % 26);
        unsigned char digest[32];
        // This overload takes a pointer and a 32-bit length and writes 32 raw bytes into the
        // caller's array.
        RVHashUtils::SHA256(message.constData(), uint32_t(message.size()), digest);
        // With -r the tool prints the digest first and the file name after it, so the first 64
        // characters are the hex digest.
        const QByteArray tool = opensslTool({QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r")}, message);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(digest), 32).toHex(), tool.left(64)) << length;
    }
}

TEST(RVPasswordUtils, PasswordBuffersAndTheirHash)
{
    EXPECT_TRUE(RVPasswordUtils::passwordWithPlainText(QString()).isEmpty());
    // One character becomes two bytes, which shows the buffer is UTF-8; Latin-1 would give the
    // single byte e9.
    EXPECT_EQ(RVPasswordUtils::passwordWithPlainText(QStringLiteral("\u00e9")), hex("c3a9"));

    QByteArray password = RVPasswordUtils::passwordWithPlainText(QStringLiteral("abc"));
    // The digest replaces the text in the same buffer, as 32 raw bytes and not as hex.
    RVPasswordUtils::hashPassword(&password);
    EXPECT_EQ(password.toHex(), QByteArray("ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212"));
    // Nothing to compare here: the call has to return quietly when given no buffer.
    RVPasswordUtils::hashPassword(nullptr);

    QByteArray secret("secret");
    RVPasswordUtils::clearPassword(&secret);
    // Clearing overwrites the bytes and keeps the length, so the six characters become six zeros
    // and not an empty array.
    EXPECT_EQ(secret, QByteArray(6, '\0'));

    EXPECT_TRUE(RVPasswordUtils::password(QByteArray("abc"), QByteArray("abc")));
    EXPECT_FALSE(RVPasswordUtils::password(QByteArray("abc"), QByteArray("abd")));
    // Sharing the first three bytes is not enough; a difference in length alone makes two
    // passwords unequal.
    EXPECT_FALSE(RVPasswordUtils::password(QByteArray("abc"), QByteArray("abcd")));

    const QByteArray generated = RVPasswordUtils::generatePassword();
    EXPECT_EQ(generated.size(), 32);
    EXPECT_NE(generated, RVPasswordUtils::generatePassword());
}

TEST(RVPasswordUtils, CipherContextsFollowNistCfb128Aes256)
{
    // SP 800-38A, F.3.17 and F.3.18.
    const QByteArray key = hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const QByteArray iv = hex("000102030405060708090a0b0c0d0e0f");
    // Four AES blocks, 64 bytes, which runCipher feeds as nine pieces of 7 and a last one of 1.
    const QByteArray plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                                 "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const QByteArray cipher = hex("dc7e84bfda79164b7ecd8486985d386039ffed143b28b1c832113c6331e5407b"
                                  "df10132415e54b92a13ed0a8267ae2f975a385741ab9cef82031623d55b1e471");
    EXPECT_EQ(runCipher(true, key, iv, plain).toHex(), cipher.toHex());
    EXPECT_EQ(runCipher(false, key, iv, cipher).toHex(), plain.toHex());

    // Wrong sizes give no context.
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // Each call is one step outside the rule: 31 key bytes for 32, 15 vector bytes for 16, then no
    // context. The size has to be checked beforehand because EVP takes bare pointers and would
    // read the full length past a short buffer.
    EXPECT_FALSE(RVPasswordUtils::initEncryptionContext(ctx.get(), key.left(31), iv));
    EXPECT_FALSE(RVPasswordUtils::initDecryptionContext(ctx.get(), key, iv.left(15)));
    EXPECT_FALSE(RVPasswordUtils::initEncryptionContext(nullptr, key, iv));
}

TEST(RVPasswordUtils, CipherContextsAgreeWithTheOpensslTool)
{
    // A typed password becomes a cipher key in two steps, text to UTF-8 bytes and then SHA-256 in
    // place, which gives the 32 bytes AES-256 needs whatever the length of the text.
    QByteArray key = RVPasswordUtils::passwordWithPlainText(QStringLiteral("correct horse"));
    RVPasswordUtils::hashPassword(&key);
    const QByteArray iv = RVPasswordUtils::newInitializationVector();
    ASSERT_EQ(iv.size(), 16);
    EXPECT_NE(iv, RVPasswordUtils::newInitializationVector()); // a fresh vector per stored copy

    // 1001 = 62 * 16 + 9, so the last block is a partial one and a cipher that padded would give a
    // longer result.
    QByteArray content(1001, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char((i * 37 + 11) & 0xff);
    const QByteArray mine = runCipher(true, key, iv, content);
    // -K and -iv hand over the raw key and vector in hex, so the tool derives nothing from a
    // passphrase and its output can be compared byte for byte.
    const QByteArray tool = opensslTool({QStringLiteral("enc"), QStringLiteral("-aes-256-cfb"), QStringLiteral("-K"),
                                         QString::fromLatin1(key.toHex()), QStringLiteral("-iv"), QString::fromLatin1(iv.toHex()),
                                         QStringLiteral("-nosalt")},
                                        content);
    EXPECT_EQ(mine.size(), content.size());
    EXPECT_EQ(mine.toHex(), tool.toHex());
    // The other direction, with the tool's bytes as input and a piece size larger than the
    // content, so everything goes through in one call.
    EXPECT_EQ(runCipher(false, key, iv, tool, 4096), content);
}

// Gives each test a store of its own. The variable RAVLO_ROOT has to be set before any location is
// asked for, which is why SetUp sets it before it reads the keychain path.
class PasswordStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        qputenv("RAVLO_ROOT", root.path().toUtf8());
        keychain = NSCommonRavloLocations::ravloBrevaneKeychainFilePath();
    }
    // The environment belongs to the whole process, so the variable is taken back lest later tests
    // inherit this folder.
    void TearDown() override { qunsetenv("RAVLO_ROOT"); }

    // Uses lstat, so a link is judged as itself and not as its target. The mask drops the file
    // type and keeps the permission and special bits. A missing path gives mode_t(-1), which no
    // masked mode can equal.
    static mode_t modeOf(const QString &path)
    {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
    }
    // Turns a thrown RVException into "name: reason" so that both can be compared at once. Other
    // exception types pass through and fail the test by themselves.
    static QString failureOf(const std::function<void()> &operation)
    {
        try {
            operation();
        } catch (const RVException &e) {
            return e.name() + QStringLiteral(": ") + e.reason();
        }
        return QStringLiteral("no failure");
    }
    // Hidden and system entries are listed too, so a leftover temporary with a leading dot would
    // be seen. The order by name is relied on where entries are picked by index.
    QStringList keychainFolderEntries() const
    {
        return QDir(QFileInfo(keychain).path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    TestSupport::TemporaryFolder root;
    QString keychain;
};

TEST_F(PasswordStore, StoresFetchesAndRemovesInARootOnlyFile)
{
    EXPECT_NO_THROW(RVPasswordUtils::removeBackupPlanPassword(QStringLiteral("P1"))); // no store yet
    EXPECT_EQ(failureOf([] { RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P1")); }),
              QStringLiteral("RVFetchFromKeychainException: Backup plan password not present in keychain"));

    // The length is given because the bytes hold a zero: 5 + 1 + 6 = 12. Without it the array
    // would stop after "first", and the test could not show that passwords are kept as bytes and
    // not as C strings.
    RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P1"), QByteArray("first\0secret", 12));
    RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P2"), QByteArray("second"));
    EXPECT_EQ(RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P1")), QByteArray("first\0secret", 12));
    EXPECT_EQ(RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P2")), QByteArray("second"));

    EXPECT_EQ(modeOf(keychain), mode_t(0600));
    EXPECT_EQ(modeOf(QFileInfo(keychain).path()), mode_t(0700));
    // The settings file holds the password that opens the store, so it needs the same narrow mode
    // as the store itself.
    EXPECT_EQ(modeOf(RVPasswordUtils::keychainSettingsPath()), mode_t(0600));
    QFile raw(keychain);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("second")); // never in the clear

    // A second item for the same plan and account is refused, as the old store did.
    EXPECT_EQ(failureOf([] { RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P1"), QByteArray("again")); }),
              QStringLiteral("RVKeychainAPIException: The password store already holds this item. Error code is -25299"));

    RVPasswordUtils::removeBackupPlanPassword(QStringLiteral("P1"));
    // The second removal finds nothing and must still pass; P2 is fetched afterwards to show that
    // neither call touched its neighbour.
    RVPasswordUtils::removeBackupPlanPassword(QStringLiteral("P1"));
    EXPECT_EQ(failureOf([] { RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P1")); }),
              QStringLiteral("RVFetchFromKeychainException: Backup plan password not present in keychain"));
    EXPECT_EQ(RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P2")), QByteArray("second"));

    // The installation's fixed vector stays the same.
    const QByteArray legacy = RVPasswordUtils::legacyInitializationVector();
    EXPECT_EQ(legacy.size(), 16);
    EXPECT_EQ(RVPasswordUtils::legacyInitializationVector(), legacy);
}

TEST_F(PasswordStore, ReplacesTheFileAtomicallyAndNeverThroughALink)
{
    RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P1"), QByteArray("one"));
    // The inode number tells replacing from rewriting. A new file written beside the old one
    // exists at the same time, so it must have another number, while a rewrite in place would keep
    // the old one.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(keychain).constData(), &before), 0);
    RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P2"), QByteArray("two"));
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(keychain).constData(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino); // a new file renamed into place, not rewritten
    EXPECT_EQ(keychainFolderEntries(), QStringList{QStringLiteral("BackupPlans.keychain")}); // no temporaries left

    // A symbolic link planted in place of the store is neither followed nor replaced.
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("keep");
    target.close();
    ASSERT_TRUE(QFile::remove(keychain));
    ASSERT_TRUE(QFile::link(elsewhere, keychain));
    EXPECT_TRUE(failureOf([] { RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P3"), QByteArray("three")); })
                    .startsWith(QStringLiteral("RVOpenKeychainException: Cannot open keychain. Error code is ")));
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll(), QByteArray("keep"));
    // Looking at the target alone would not be enough: a rename onto this path would leave the
    // target as it was but swap the link for a regular file.
    EXPECT_TRUE(QFileInfo(keychain).isSymLink());
}

TEST_F(PasswordStore, AStoreThatCannotBeOpenedIsMovedAsideNotDeleted)
{
    // Two ways for a store not to open: bytes that are no store, and a well-formed store saved
    // under a password other than the one in the settings. Both must be treated alike below.
    const struct {
        const char *what;
        std::function<void(const QString &)> make;
    } damages[] = {
        {"damaged bytes",
         [](const QString &path) {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("RVKC\x01 not a store at all, just bytes");
             // Owner read and write, as on a real store, so that the content and not the mode is
             // what fails.
             f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         }},
        {"another store password",
         [](const QString &path) {
             RVKeychainFile other(path);
             ASSERT_TRUE(other.save(QByteArray("some other password"), {RVKeychainItem{QStringLiteral("s"), QStringLiteral("s"),
                                                                                        QStringLiteral("a"), QByteArray("x")}}));
         }},
    };
    for (const auto &damage : damages) {
        SCOPED_TRACE(damage.what);
        // Each round begins with an empty folder; the file set aside in the first round would
        // otherwise spoil the entry counts of the second.
        QDir(QFileInfo(keychain).path()).removeRecursively();
        RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P0"), QByteArray("zero")); // makes folder and settings
        damage.make(keychain);
        QFile original(keychain);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly));
        const QByteArray damagedBytes = original.readAll();
        original.close();

        // Reading reports the store as locked and leaves it where it is.
        EXPECT_EQ(failureOf([] { RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P0")); }),
                  QStringLiteral("RVUnlockKeychainException: Cannot unlock keychain. Error code is -25293"));
        EXPECT_EQ(keychainFolderEntries().size(), 1);

        // Storing moves it aside and starts a new store holding only the new password.
        RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P1"), QByteArray("one"));
        EXPECT_EQ(RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P1")), QByteArray("one"));
        // Passwords from the old file are not carried over: P0 is gone from the new store and
        // survives only in the file set aside.
        EXPECT_TRUE(failureOf([] { RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P0")); }).startsWith(QStringLiteral("RVFetchFromKeychainException")));
        const QStringList entries = keychainFolderEntries();
        // A fatal check, since entries[1] is read next. The store's name is a prefix of the other
        // one and sorts first, so index 1 is the file set aside.
        ASSERT_EQ(entries.size(), 2) << entries.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(entries[1].startsWith(QStringLiteral("BackupPlans.keychain.unreadable-")));
        QFile aside(QFileInfo(keychain).path() + QLatin1Char('/') + entries[1]);
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll(), damagedBytes);
    }
}

TEST_F(PasswordStore, FetchFindsOnlyThisAccountRemoveFindsAny)
{
    RVPasswordUtils::addBackupPlanPassword(QStringLiteral("P0"), QByteArray("zero")); // settings and store
    QFile settings(RVPasswordUtils::keychainSettingsPath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    // The tag is 8 characters long, so start is the first character after it. If the tag were
    // absent, indexOf would give -1 and start would be 7; the length check below then stops the
    // test before a wrong password is used.
    const int start = text.indexOf("<string>") + 8;
    const QByteArray storePassword = text.mid(start, text.indexOf("</string>") - start);
    ASSERT_EQ(storePassword.size(), 36);

    RVKeychainFile file(keychain);
    QList<RVKeychainItem> items;
    ASSERT_EQ(file.load(storePassword, items), RVKeychainFile::Status::Ok);
    const QString service = RVPasswordUtils::serviceName(QStringLiteral("P1"));
    EXPECT_EQ(service, QStringLiteral("RavloStashwell.P1"));
    // Same service as plan P1 but another account, written straight into the file because
    // RVPasswordUtils offers no account to choose here.
    items.append(RVKeychainItem{service, service, QStringLiteral("somebody-else"), QByteArray("theirs")});
    ASSERT_TRUE(file.save(storePassword, items));

    EXPECT_TRUE(failureOf([] { RVPasswordUtils::fetchBackupPlanPassword(QStringLiteral("P1")); }).startsWith(QStringLiteral("RVFetchFromKeychainException")));
    // Fetch has just passed over this item because of its account; remove goes by the service and
    // takes it out.
    RVPasswordUtils::removeBackupPlanPassword(QStringLiteral("P1"));
    // The list still holds two items from before, so the count of one below also shows that load
    // replaces the contents and does not append.
    ASSERT_EQ(file.load(storePassword, items), RVKeychainFile::Status::Ok);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].service, RVPasswordUtils::serviceName(QStringLiteral("P0")));
}

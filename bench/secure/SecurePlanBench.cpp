// Secure plans: how long making a plan's keys from its password takes (the cost a guess at the
// password costs too), and what each copy's authentication code adds per stored MiB.
//
// Three figures:
//  1. key derivation with the default cost, several runs;
//  2. in memory, 1 MiB blocks: the cipher of older copies (CFB) against that of authenticated
//     ones (CTR) with their code;
//  3. through the upload operation to a folder (default 512 MiB file): a secure copy as older
//     versions made it against an authenticated one, runs alternated.
// Usage: bench_secure_plan <work folder> [MiB] [runs]

#include "daemon/BackupPlan/FileTransfer/RVFileMonitor.h"
#include "daemon/BackupPlan/FileTransfer/RVUploadOperation.h"
#include "kit/Utils/RVCopyAuthenticator.h"
#include "kit/Utils/RVPasswordUtils.h"
#include "kit/Utils/RVPlanKeys.h"
#include "kit/filemanagers/RVMountableDeviceFileManager.h"
#include "kit/info/RVFileItem.h"
#include "kit/info/RVVersionInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

double seconds(const QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    QByteArray bytes(size, '\0');
    std::mt19937_64 generator(seed);
    auto *words = reinterpret_cast<uint64_t *>(bytes.data());
    for (qsizetype i = 0; i < size / 8; ++i)
        words[i] = generator();
    return bytes;
}

// Seconds to cipher `total` bytes in 1 MiB blocks, with or without the code.
double cipherPass(const RVPlanKeys &keys, const QByteArray &block, int blocks, bool withCode)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const QByteArray iv = RVPasswordUtils::newInitializationVector();
    RVPasswordUtils::initEncryptionContext(ctx, keys.cipherKey(), iv, keys.cipher());
    RVCopyAuthenticator code;
    // Bound to a place, as every copy's code is.
    const RVCopyBinding place{keys.checkValue(), QStringLiteral("/bench/copy.bin"), QStringLiteral("BENCH-VERSION"),
                              QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch())};
    if (withCode)
        code.begin(keys.macKey(), iv, place);
    std::vector<unsigned char> out(size_t(block.size()));
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < blocks; ++i) {
        int produced = 0;
        EVP_EncryptUpdate(ctx, out.data(), &produced, reinterpret_cast<const unsigned char *>(block.constData()), int(block.size()));
        if (withCode)
            code.update(out.data(), size_t(produced));
    }
    if (withCode)
        code.finish();
    const double s = seconds(t);
    EVP_CIPHER_CTX_free(ctx);
    return s;
}

// Seconds of one upload of `source` as a first copy to a fresh destination.
double uploadPass(const QString &work, const QString &source, std::shared_ptr<const RVPlanKeys> keys, bool &ok)
{
    const QString root = work + QStringLiteral("/dest");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    auto manager = std::make_shared<RVMountableDeviceFileManager>();
    manager->setRootPath(root);
    manager->setDeviceRootPath(QStringLiteral("Plan"));
    manager->setMountPath(QStringLiteral("/"));
    manager->setMaxFilePathLength(4096);
    const QFileInfo info(source);
    auto item = RVFileItem::fileItem();
    item->setSize(uint64_t(info.size()));
    auto version = RVVersionInfo::versionInfo();
    version->generateId();
    version->setActualSize(PlistValue::fromUInt64(uint64_t(info.size())));
    version->setOriginalSize(PlistValue::fromUInt64(uint64_t(info.size())));
    version->setLastModifiedDate(info.lastModified());
    version->setVersionCreationDate(QDateTime::currentDateTimeUtc());
    version->setOriginalPath(source);
    version->setVersionType(PlistValue::fromInt32(0));
    version->setMetadata(RVFileMetadataList{});
    auto op = RVUploadOperation::operation();
    op->setFileItem(item);
    op->setPath(source);
    op->setDestPath(source);
    op->setDeviceFileManager(manager);
    op->setFileMonitor(std::make_shared<RVFileMonitor>());
    op->setVersionInfo(version);
    op->setMaxVersions(2);
    op->setIsSecure(true);
    op->setKeys(std::move(keys));
    QElapsedTimer t;
    t.start();
    op->execute();
    const double s = seconds(t);
    ok = op->state() == RVTransferStateSucceeded;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_secure_plan <work folder> [MiB] [runs]\n");
        return 2;
    }
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const int mib = argc > 2 ? std::max(1, atoi(argv[2])) : 512;
    const int runs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    QDir(work).removeRecursively();
    QDir().mkpath(work);

    // 1. Key derivation.
    const QByteArray password = randomBytes(32, 1);
    const RVPlanKeys::Cost cost = RVPlanKeys::defaultCost();
    std::vector<double> derivations;
    std::shared_ptr<const RVPlanKeys> keys;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        keys = RVPlanKeys::create(password);
        derivations.push_back(seconds(t));
        if (!keys) {
            std::fprintf(stderr, "the keys could not be made\n");
            return 1;
        }
    }
    std::printf("key derivation (scrypt N=%llu r=%u p=%u, %llu MiB): median %.3f s, min %.3f s, max %.3f s over %d runs\n",
                (unsigned long long)cost.n, cost.r, cost.p, (unsigned long long)(128 * cost.n * cost.r >> 20),
                median(derivations), *std::min_element(derivations.begin(), derivations.end()),
                *std::max_element(derivations.begin(), derivations.end()), runs);
    QElapsedTimer opening;
    opening.start();
    const auto opened = RVPlanKeys::open(password, keys->checkValue(), keys->derivation());
    std::printf("opening a destination's check value: %.3f s (%s)\n", seconds(opening), opened ? "opened" : "refused");

    // 2. In memory: copies as older versions cipher them (CFB, no code) against authenticated
    // ones (CTR and the code), and the code alone.
    const auto older = RVPlanKeys::olderFormat(password);
    const QByteArray block = randomBytes(1 << 20, 2);
    std::vector<double> plainCipher, withCode, counterOnly;
    for (int i = 0; i < runs; ++i) {
        plainCipher.push_back(cipherPass(*older, block, mib, false));
        withCode.push_back(cipherPass(*keys, block, mib, true));
        counterOnly.push_back(cipherPass(*keys, block, mib, false));
    }
    const double c = median(plainCipher), m = median(withCode), k = median(counterOnly);
    std::printf("in memory, %d MiB: older cipher (CFB) %.0f MiB/s, CTR and code %.0f MiB/s (%+.1f %%), the code alone %.2f ms per MiB\n",
                mib, mib / c, mib / m, (m / c - 1) * 100, (m - k) * 1000.0 / mib);

    // 3. Through the upload operation.
    const QString source = work + QStringLiteral("/source.bin");
    {
        QFile f(source);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        for (int i = 0; i < mib; ++i)
            f.write(randomBytes(1 << 20, unsigned(i + 3)));
    }
    std::vector<double> olderCopies, codedCopies;
    bool ok = true;
    for (int i = 0; i < runs && ok; ++i) {
        bool one = false, two = false;
        olderCopies.push_back(uploadPass(work, source, older, one));
        codedCopies.push_back(uploadPass(work, source, keys, two));
        ok = one && two;
    }
    if (!ok) {
        std::fprintf(stderr, "an upload failed\n");
        return 1;
    }
    const double o = median(olderCopies), n = median(codedCopies);
    std::printf("upload of a %d MiB file: ciphered only %.0f MiB/s (%.3f s), ciphered with its code %.0f MiB/s (%.3f s), "
                "added %.2f ms per MiB (%+.1f %%)\n",
                mib, mib / o, o, mib / n, n, (n - o) * 1000.0 / mib, (n / o - 1) * 100);
    QDir(work).removeRecursively();
    return 0;
}

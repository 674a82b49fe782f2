/*
 * Decides whether a downloaded file was signed with the key this installation holds.
 * verifyWithInstalledKey() finds and reads the key file, then verify() checks the trailer, the key
 * and the signature in that order, working only on the bytes it is given. The override path is the
 * one piece of shared state.
 */
#include "updatesignature.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace updatesignature {

namespace {

// Guards keyPathOverride, which publicKeyPath() reads and setPublicKeyPath() writes.
QMutex keyPathMutex;
QString keyPathOverride;

// These deleters let unique_ptr free the OpenSSL objects on every early return of verify().
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

} // namespace

QString publicKeyPath()
{
    {
        QMutexLocker lock(&keyPathMutex);
        if (!keyPathOverride.isEmpty())
            return keyPathOverride;
    }
#ifdef VANTREL_UPDATE_PUBLIC_KEY
    const QString configured = QStringLiteral(VANTREL_UPDATE_PUBLIC_KEY);
    if (!configured.isEmpty())
        return configured;
#endif
    return QCoreApplication::applicationDirPath() + QDir::separator() + "update-key.pem";
}

void setPublicKeyPath(const QString& path)
{
    QMutexLocker lock(&keyPathMutex);
    keyPathOverride = path;
}

Result verify(const QByteArray& file, const QByteArray& publicKeyPem, qint64* executableSize)
{
    // An empty executable is no update either.
    if (file.size() <= trailerSize || !file.endsWith(QByteArray(magic, magicSize)))
        return Result::NotSigned;

    // The BIO reads the caller's bytes in place without copying them, so publicKeyPem must outlive
    // it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), publicKeyPem.size()));
    if (!bio)
        return Result::KeyUnavailable;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519)
        return Result::KeyUnavailable;

    // For a file of 1072 bytes size is 1000: the signature takes bytes 1000 to 1063 and the magic
    // 1064 to 1071.
    const int size = file.size() - trailerSize;
    const auto* data = reinterpret_cast<const unsigned char*>(file.constData());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing; it also needs the whole message in
    // one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return Result::KeyUnavailable;
    // The call returns 1 only for a match; 0 and negative error values both count as a bad
    // signature.
    if (EVP_DigestVerify(ctx.get(), data + size, signatureSize, data, size_t(size)) != 1)
        return Result::BadSignature;

    if (executableSize)
        *executableSize = size;
    return Result::Valid;
}

Result verifyWithInstalledKey(const QByteArray& file, qint64* executableSize)
{
    QFile keyFile(publicKeyPath());
    // A public key is a few hundred bytes; anything big is not one.
    if (!keyFile.open(QIODevice::ReadOnly) || keyFile.size() > 64 * 1024)
        return Result::KeyUnavailable;
    return verify(file, keyFile.readAll(), executableSize);
}

QString errorText(Result result)
{
    switch (result) {
    case Result::Valid:
        return QString();
    case Result::NotSigned:
        return QStringLiteral("Файл обновления не подписан; обновление не установлено");
    case Result::BadSignature:
        return QStringLiteral("Подпись файла обновления неверна; обновление не установлено");
    case Result::KeyUnavailable:
        return QStringLiteral("Не удалось проверить подлинность обновления: нет ключа проверки \"%1\"")
            .arg(publicKeyPath());
    }
    return QString();
}

} // namespace updatesignature

#pragma once

// Update signing as a publisher does it, with the `openssl` tool: a key pair
// per test run and files made of executable + signature + magic.

#include "updatesignature.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

namespace signing {

inline bool runOpenssl(const QStringList& arguments)
{
    QProcess process;
    process.start("openssl", arguments);
    if (!process.waitForFinished(20000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Writes dir/<name>.pem (private) and dir/<name>.pub.pem (public).
inline bool makeKeyPair(const QString& dir, const QString& name)
{
    const QString priv = dir + "/" + name + ".pem";
    return runOpenssl({"genpkey", "-algorithm", "ed25519", "-out", priv})
           && runOpenssl({"pkey", "-in", priv, "-pubout", "-out", dir + "/" + name + ".pub.pem"});
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The raw 64-byte signature of `data` with the private key file `key`.
inline QByteArray sign(const QString& dir, const QByteArray& data, const QString& key)
{
    const QString in = dir + "/to-sign.bin", out = dir + "/signature.bin";
    if (!writeFile(in, data) || !runOpenssl({"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", in, "-out", out}))
        return QByteArray();
    return readFile(out);
}

// executable + signature + magic, as the update service offers it.
inline QByteArray signedFile(const QString& dir, const QByteArray& executable, const QString& key)
{
    const QByteArray signature = sign(dir, executable, key);
    if (signature.size() != updatesignature::signatureSize)
        return QByteArray();
    return executable + signature + QByteArray(updatesignature::magic, updatesignature::magicSize);
}

} // namespace signing

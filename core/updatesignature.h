#pragma once

#include <QByteArray>
#include <QString>

// Signed update files.
//
// A file that the update service offers for download is the new executable
// followed by a trailer:
//
//     [ executable bytes ][ 64-byte Ed25519 signature ][ 8-byte magic "VNTRSIG1" ]
//
// The signature is a plain (pure) Ed25519 signature over the executable bytes
// alone. The offer's `FileSize` is the size of the whole file, trailer
// included. The client checks the signature against the public key that the
// installation holds (PEM, by default `update-key.pem` beside the program, or
// the path the build set with VANTREL_UPDATE_PUBLIC_KEY) and installs only the
// executable part. How to make such a file is described in README.md
// ("Publishing an update").
namespace updatesignature {

constexpr int signatureSize = 64;
constexpr char magic[] = "VNTRSIG1";
constexpr int magicSize = 8;
constexpr int trailerSize = signatureSize + magicSize;

enum class Result {
    Valid,
    NotSigned,        // too short, or no magic at the end
    BadSignature,     // the signature does not match the executable and key
    KeyUnavailable,   // the public key is missing, unreadable or not Ed25519
};

// The public key file of this installation.
QString publicKeyPath();
// Tests point the check at a key of their own; an empty path restores the default.
void setPublicKeyPath(const QString& path);

// Checks `file` (executable + trailer) against the PEM public key in
// `publicKeyPem`. On Valid, `executableSize` receives the size of the
// executable part.
Result verify(const QByteArray& file, const QByteArray& publicKeyPem, qint64* executableSize = nullptr);

// The same with the installation's key file.
Result verifyWithInstalledKey(const QByteArray& file, qint64* executableSize = nullptr);

// Operator-facing Russian text for a failed check.
QString errorText(Result result);

} // namespace updatesignature

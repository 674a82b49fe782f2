/*
 * Checks how signed update files are verified against a public key. The setup makes two key pairs
 * with openssl and an artificial executable. signing::signedFile then yields that executable
 * followed by a trailer, with the signature first and the magic at the very end. The table test
 * damages one part at a time and expects a particular Result, and the remaining tests cover a key
 * of the wrong type and the key file looked up by path.
 */
#include "testenv.h"

#include "signing.h"
#include "updatesignature.h"

#include <QTemporaryDir>

using updatesignature::Result;

class TestUpdateSignature : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray executable;
    QByteArray publicKey;
    QByteArray otherPublicKey;
    QString key() const { return dir.path() + "/publisher.pem"; }

private slots:
    // Runs before verify_data, whose rows are built from the keys and the executable made here.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        QVERIFY2(signing::makeKeyPair(dir.path(), "publisher"), "openssl could not make a key pair");
        QVERIFY(signing::makeKeyPair(dir.path(), "other"));
        publicKey = signing::readFile(dir.path() + "/publisher.pub.pem");
        otherPublicKey = signing::readFile(dir.path() + "/other.pub.pem");
        // Bytes of every value, and the magic itself inside the executable.
        for (int i = 0; i < 70000; ++i)
            executable.append(char(i * 7919 % 256));
        // The magic counts only at the end of a file. This copy at offset 100 must not make the
        // plain executable look signed, which the "unsigned" row relies on.
        executable.insert(100, "VNTRSIG1");
    }

    void verify_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("pem");
        QTest::addColumn<int>("expected");

        const QByteArray good = signing::signedFile(dir.path(), executable, key());
        QVERIFY(!good.isEmpty());
        const QByteArray magic(updatesignature::magic, updatesignature::magicSize);

        QTest::newRow("valid") << good << publicKey << int(Result::Valid);
        QByteArray flipped = good;
        // Offset 5000 lies well inside the 70008 bytes of the executable, so one flipped bit there
        // leaves the trailer intact.
        flipped[5000] = char(flipped[5000] ^ 0x01);
        QTest::newRow("executable-changed") << flipped << publicKey << int(Result::BadSignature);
        QByteArray badSig = good;
        // The trailer begins at executable.size(), so this hits the fourth byte of the signature.
        badSig[executable.size() + 3] = char(badSig[executable.size() + 3] ^ 0x80);
        QTest::newRow("signature-changed") << badSig << publicKey << int(Result::BadSignature);
        QTest::newRow("other-key") << good << otherPublicKey << int(Result::BadSignature);
        // The trailer is genuine, but it was made for 70008 bytes and now follows 70009.
        QTest::newRow("extra-byte-before-trailer")
            << executable + "x" + good.mid(executable.size()) << publicKey << int(Result::BadSignature);
        QTest::newRow("unsigned") << executable << publicKey << int(Result::NotSigned);
        // Ending in the magic is enough to count as signed, so this is a bad signature and not a
        // missing one.
        QTest::newRow("magic-only") << executable + magic << publicKey << int(Result::BadSignature);
        QTest::newRow("empty") << QByteArray() << publicKey << int(Result::NotSigned);
        // The reverse case: the trailer is complete, but with no executable before it the file
        // counts as unsigned.
        QTest::newRow("trailer-without-executable") << good.right(updatesignature::trailerSize) << publicKey
                                                   << int(Result::NotSigned);
        QTest::newRow("no-key") << good << QByteArray() << int(Result::KeyUnavailable);
        QTest::newRow("garbage-key") << good << QByteArray("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")
                                     << int(Result::KeyUnavailable);
        // A private key is refused where a public one is expected, even though it is the very key
        // that signed the file.
        QTest::newRow("private-key-file") << good << signing::readFile(key()) << int(Result::KeyUnavailable);
    }

    void verify()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, pem);
        QFETCH(int, expected);
        // verify writes the size only for a valid file, and it is the length without the trailer.
        // The -1 must survive every other result.
        qint64 size = -1;
        QCOMPARE(int(updatesignature::verify(file, pem, &size)), expected);
        if (expected == int(Result::Valid))
            QCOMPARE(size, qint64(executable.size()));
        else
            QCOMPARE(size, qint64(-1));
    }

    // A key of another type must not be taken for the publisher's.
    void rejectsNonEd25519Key()
    {
        // This is a well-formed public key, so the refusal must come from its type. It is reported
        // as an unusable key, not as a bad signature.
        QVERIFY(signing::runOpenssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                                     dir.path() + "/ec.pem"}));
        QVERIFY(signing::runOpenssl({"pkey", "-in", dir.path() + "/ec.pem", "-pubout", "-out", dir.path() + "/ec.pub.pem"}));
        const QByteArray good = signing::signedFile(dir.path(), executable, key());
        QCOMPARE(updatesignature::verify(good, signing::readFile(dir.path() + "/ec.pub.pem")), Result::KeyUnavailable);
    }

    void installedKeyPath()
    {
        // Default: beside the program.
        updatesignature::setPublicKeyPath(QString());
        QCOMPARE(updatesignature::publicKeyPath(), QCoreApplication::applicationDirPath() + "/update-key.pem");

        const QByteArray good = signing::signedFile(dir.path(), executable, key());
        updatesignature::setPublicKeyPath(dir.path() + "/missing.pem");
        QCOMPARE(updatesignature::verifyWithInstalledKey(good), Result::KeyUnavailable);
        // The error text names the path currently set, so it has to be read before the next path
        // is chosen.
        QVERIFY(updatesignature::errorText(Result::KeyUnavailable).contains(dir.path() + "/missing.pem"));

        updatesignature::setPublicKeyPath(dir.path() + "/publisher.pub.pem");
        qint64 size = 0;
        QCOMPARE(updatesignature::verifyWithInstalledKey(good, &size), Result::Valid);
        QCOMPARE(size, qint64(executable.size()));
        updatesignature::setPublicKeyPath(QString());
    }
};

VANTREL_TEST_CORE_MAIN(TestUpdateSignature)
#include "tst_updatesignature.moc"

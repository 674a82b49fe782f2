#include "testenv.h"

#include "helper.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

// Stored form of saved passwords: every password comes back byte for byte,
// through the settings file and the users list, and ASCII passwords keep the
// plain scrambled form that other readers of the users list expect.
class TestPasswordStore : public QObject
{
    Q_OBJECT

    const QString key = "aB3dE6gH";

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("password");
        QTest::newRow("ascii") << "secret";
        QTest::newRow("form characters") << "a+b c&d=e%41f#";
        QTest::newRow("byte equal to key") << "aB3dE6gH";   // scrambles to NUL bytes
        QTest::newRow("control and quotes") << QString("x\"y\\z;\t'[]");
        QTest::newRow("cyrillic and umlaut") << QString::fromUtf8("пароль-ü");
        QTest::newRow("probe with umlaut") << QString::fromUtf8("a+b c&d=e%41f ü");
        QTest::newRow("cyrillic") << QString::fromUtf8("Пароль123");
        QTest::newRow("cjk and emoji") << QString::fromUtf8("密码🔑x");
        QTest::newRow("long") << QString::fromUtf8("ä").repeated(5000);
    }
    void roundTrip()
    {
        QFETCH(QString, password);
        const QString stored = Helper::scramblePassword(password, key);
        QVERIFY(!stored.isEmpty());
        QVERIFY(stored != password);
        QCOMPARE(Helper::unscramblePassword(stored, key).toUtf8(), password.toUtf8());

        // The text form is used exactly when it gives the password back.
        const QString text = Helper::XOR(password, key);
        if (Helper::XOR(text, key) == password)
            QCOMPARE(stored, text);
        else
            QVERIFY(stored.startsWith(Helper::scrambledBytesPrefix));

        // Through the settings file (a fresh object reads it from disk) ...
        {
            QSettings settings(APP_NAME, "");
            settings.setValue("password", stored);
        }
        QSettings reread(QSettings(APP_NAME, "").fileName(), QSettings::IniFormat);
        QCOMPARE(Helper::unscramblePassword(reread.value("password").toString(), key).toUtf8(), password.toUtf8());

        // ... and through the users list's JSON text.
        const QByteArray json = QJsonDocument(QJsonArray{QJsonObject{{"login", "u"}, {"password", stored}}}).toJson();
        const QString back = QJsonDocument::fromJson(json).array().at(0).toObject().value("password").toString();
        QCOMPARE(Helper::unscramblePassword(back, key).toUtf8(), password.toUtf8());
    }

    void asciiKeepsTheScrambledTextForm()
    {
        // Every ASCII password is stored as Helper::XOR gives it, as before.
        for (int c = 0; c < 128; ++c) {
            const QString password = QString("pw") + QChar(c) + "end";
            QCOMPARE(Helper::scramblePassword(password, key), Helper::XOR(password, key));
        }
        // A stored text written by Helper::XOR alone reads back.
        QCOMPARE(Helper::unscramblePassword(Helper::XOR("legacy-Pass_1", key), key), QString("legacy-Pass_1"));
    }

    void someNonAsciiPasswordsNeedTheByteForm()
    {
        // "ü" is C3 BC; XOR with 'a' (0x61) gives A2, a lone continuation byte.
        const QString password = QString::fromUtf8("ü");
        const QString stored = Helper::scramblePassword(password, key);
        QVERIFY(stored.startsWith(Helper::scrambledBytesPrefix));
        QVERIFY(Helper::XOR(Helper::XOR(password, key), key) != password);
        QCOMPARE(Helper::unscramblePassword(stored, key), password);
    }

    void malformedByteFormReadsAsText()
    {
        const QString broken = Helper::scrambledBytesPrefix + "!!not base64!!";
        QCOMPARE(Helper::unscramblePassword(broken, key), Helper::XOR(broken, key));
    }

    void nothingWithoutKeyOrPassword()
    {
        QCOMPARE(Helper::scramblePassword("secret", QString()), QString());
        QCOMPARE(Helper::unscramblePassword(Helper::XOR("secret", key), QString()), QString());
        QCOMPARE(Helper::scramblePassword(QString(), key), QString());
        QCOMPARE(Helper::unscramblePassword(QString(), key), QString());
    }
};

VANTREL_TEST_CORE_MAIN(TestPasswordStore)
#include "tst_passwordstore.moc"

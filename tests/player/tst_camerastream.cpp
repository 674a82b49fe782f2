// The camera stream value the main window builds from its camera list: which
// live link a camera gets (the lookup the stream thread once did itself) and
// what else is read from the record.

#include "testenv.h"

#include "camerastream.h"

namespace {
constexpr int cameraId = 7;
const QString mainUrl = "http://127.0.0.1/record/7.flv";
const QString lightUrl = "http://127.0.0.1/record/7-light.flv";

QJsonObject record(int id, const QString& link, const QString& lightLink = QString())
{
    QJsonObject record{{"CameraID", id}, {"PermanentLink", link}};
    if (!lightLink.isEmpty())
        record["LightPermanentLink"] = lightLink;
    return record;
}
} // namespace

class TestCameraStream : public QObject
{
    Q_OBJECT
private slots:
    // "" means no link of its own: the stream thread asks the portal.
    void liveLink_data()
    {
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QString>("link");
        const QJsonObject other = record(99, "http://127.0.0.1/other/99.flv");
        QTest::newRow("the camera's own link") << QJsonArray{other, record(cameraId, mainUrl)} << false << mainUrl;
        QTest::newRow("camera missing: never another camera's link") << QJsonArray{other} << false << "";
        QTest::newRow("light stream link") << QJsonArray{record(cameraId, mainUrl, lightUrl)} << true << lightUrl;
        QTest::newRow("main stream beside a light link")
            << QJsonArray{record(cameraId, mainUrl, lightUrl)} << false << mainUrl;
        QTest::newRow("no light link: portal, not the main link")
            << QJsonArray{record(cameraId, mainUrl)} << true << "";
    }
    void liveLink()
    {
        QFETCH(QJsonArray, cameras);
        QFETCH(bool, light);
        QFETCH(QString, link);
        CameraStream stream = CameraStream::fromList(cameras, cameraId);
        QCOMPARE(stream.cameraId, cameraId);
        stream.isLightStream = light;
        QCOMPARE(stream.liveLink(), link);
    }

    void recordFields()
    {
        const QJsonArray devices{QJsonObject{{"ID", 12}}};
        const QJsonObject analytics{{"Modules", QJsonArray{QJsonObject{{"algorithm", "x"}}}}};
        const QJsonArray cameras{QJsonObject{{"CameraID", cameraId}, {"Name", "Склад"}, {"PTZ", 1},
                                             {"Devices", devices}, {"Sound", 0}, {"IsEditable", 1},
                                             {"Analytics", analytics}, {"LightStream", 1}}};
        const CameraStream stream = CameraStream::fromList(cameras, cameraId);
        QCOMPARE(stream.title, QString("Склад"));
        QVERIFY(stream.isPTZ);
        QCOMPARE(stream.devices, devices);
        QVERIFY(!stream.isSound);
        QVERIFY(stream.isEditable);
        QCOMPARE(stream.analytics.value("Modules").toArray().size(), 1);
        // The grid's choices are not the record's.
        QVERIFY(!stream.isLightStream);
        QVERIFY(!stream.isMultiScreen);
        QVERIFY(!stream.isFullscreen);
    }

    // Sound is on unless the record says 0; a camera that is not listed is
    // read as a record of its id alone.
    void soundAndMissingCamera_data()
    {
        QTest::addColumn<QJsonArray>("cameras");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("editable");
        QTest::newRow("no Sound field") << QJsonArray{QJsonObject{{"CameraID", cameraId}}} << true << false;
        QTest::newRow("Sound 1") << QJsonArray{QJsonObject{{"CameraID", cameraId}, {"Sound", 1}, {"IsEditable", 0}}}
                                 << true << false;
        QTest::newRow("Sound 0") << QJsonArray{QJsonObject{{"CameraID", cameraId}, {"Sound", 0}}} << false << false;
        QTest::newRow("not listed")
            << QJsonArray{QJsonObject{{"CameraID", 8}, {"Sound", 0}, {"IsEditable", 1}, {"Name", "Ворота"}}} << true
            << false;
    }
    void soundAndMissingCamera()
    {
        QFETCH(QJsonArray, cameras);
        QFETCH(bool, sound);
        QFETCH(bool, editable);
        const CameraStream stream = CameraStream::fromList(cameras, cameraId);
        QCOMPARE(stream.cameraId, cameraId);
        QCOMPARE(stream.isSound, sound);
        QCOMPARE(stream.isEditable, editable);
        QVERIFY(stream.title.isEmpty());
    }

    void playsLightStream_data()
    {
        QTest::addColumn<bool>("modules");
        QTest::addColumn<int>("choice"); // the operator's: -1 none, 0 main, 1 light
        QTest::addColumn<bool>("cellDefault");
        QTest::addColumn<bool>("light");
        QTest::newRow("small cell") << false << -1 << true << true;
        QTest::newRow("wide cell") << false << -1 << false << false;
        QTest::newRow("small cell, operator chose main") << false << 0 << true << false;
        QTest::newRow("wide cell, operator chose light") << false << 1 << false << true;
        QTest::newRow("modules, small cell") << true << -1 << true << false;
        QTest::newRow("modules, operator chose light") << true << 1 << true << false;
    }

    // The one rule for a player's stream: a camera with analytics modules
    // plays its main stream whatever was chosen; any other what the operator
    // chose for the grid, else what its cell plays by default.
    void playsLightStream()
    {
        QFETCH(bool, modules);
        QFETCH(int, choice);
        QFETCH(bool, cellDefault);
        QFETCH(bool, light);
        QJsonObject analytics{{"AllowedModules", QJsonArray{QJsonObject{{"algorithm", "X"}}}}};
        if (modules)
            analytics.insert("Modules", QJsonArray{QJsonObject{{"algorithm", "X"}}});
        const CameraStream stream =
            CameraStream::fromRecord(QJsonObject{{"CameraID", 5}, {"Analytics", analytics}});
        const std::optional<bool> chosen = choice < 0 ? std::nullopt : std::optional<bool>(choice == 1);
        QCOMPARE(stream.playsLightStream(chosen, cellDefault), light);
        // On the alarm screen and full-screen pages of one camera: the main
        // stream, whatever the camera.
        CameraStream chosenLight = stream;
        chosenLight.isLightStream = true;
        QVERIFY(!chosenLight.bareFullScreen().isLightStream);
    }

    // The bare stream keeps the camera, its title and links and drops every
    // control and the analytics; the full-screen one also takes the main
    // stream, full screen, whatever the original chose.
    void bareStreams_data()
    {
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("bare") << false;
        QTest::newRow("bare full screen") << true;
    }
    void bareStreams()
    {
        QFETCH(bool, fullScreen);
        CameraStream full = CameraStream::fromRecord(QJsonObject{
            {"CameraID", 5}, {"Name", "Двор"}, {"PermanentLink", "http://a/main"},
            {"LightPermanentLink", "http://a/light"}, {"PTZ", 1}, {"Devices", QJsonArray{QJsonObject{{"ID", 1}}}},
            {"IsEditable", 1}, {"Analytics", QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "X"}}}}}}});
        full.isLightStream = true;
        full.isMultiScreen = true;
        const CameraStream bare = fullScreen ? full.bareFullScreen() : full.bare();
        QCOMPARE(bare.cameraId, 5);
        QCOMPARE(bare.title, QString("Двор"));
        QCOMPARE(bare.mainLink, QString("http://a/main"));
        QCOMPARE(bare.lightLink, QString("http://a/light"));
        QCOMPARE(bare.isEditable, true);
        QVERIFY(!bare.isMultiScreen && !bare.isPTZ && !bare.isSound);
        QVERIFY(bare.devices.isEmpty());
        QVERIFY(bare.analytics.isEmpty());
        QCOMPARE(bare.isLightStream, !fullScreen);
        QCOMPARE(bare.isFullscreen, fullScreen);
        QCOMPARE(bare.liveLink(), QString(fullScreen ? "http://a/main" : "http://a/light"));
    }
};

VANTREL_TEST_CORE_MAIN(TestCameraStream)
#include "tst_camerastream.moc"

// Portal readings that fall into this machine's summer-time gap, on the
// portal's day 14.03.2027: the test runs where that day's gap begins at
// 00:00 (America/Havana) and where it begins at 02:00 (America/New_York).
// Every reading of the gap hour is shown and compared as the portal wrote
// it: the portal's clock, the alarm screen's "Последнее событие" and the
// time its player opens, the order of the unavailable cameras, and the
// events filter's "От" (the day's 00:00, itself in the gap at Havana) with
// the request it sends.

#include "apiclient.h"
#include "archivepanel.h"
#include "archivetestsupport.h"
#include "buttons.h"
#include "fakeeventsource.h"
#include "fakeportal.h"
#include "ffmpegplayer.h"
#include "modalwindows.h"
#include "portallogin.h"
#include "portaltime.h"
#include "testcameras.h"
#include "testenv.h"
#include "testsettings.h"
#include "warningscreentestsupport.h"
#include "warningscreenwidget.h"

#include <QDateTimeEdit>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QListWidget>

#include <memory>

using fakeportal::Request;

namespace {

const QDate kDay(2027, 3, 14);

// The hour of kDay that this machine's zone skips, or -1.
int gapHour()
{
    for (int hour = 0; hour < 24; ++hour) {
        if (!QDateTime(kDay, QTime(hour, 30), Qt::LocalTime).isValid())
            return hour;
    }
    return -1;
}

QString shown(const QDateTime& t)
{
    return t.isValid() ? t.toString("HH:mm:ss dd.MM.yyyy") : QString("invalid");
}

} // namespace

class TestPortalTimeGap : public QObject
{
    Q_OBJECT

    fakeportal::FakePortal portal;
    int gap = -1;
    // A reading of the gap hour.
    QTime inGap(int minute, int second = 0) const { return QTime(gap, minute, second); }

    // The alarm screen, its event source the test's own.
    std::unique_ptr<FakeEventSource> eventSource;
    std::unique_ptr<WarningScreenWidget> openScreen(TestHost& host)
    {
        eventSource = std::make_unique<FakeEventSource>();
        if (!eventSource->start())
            return nullptr;
        setSession(eventSource->baseUrl(), APIClient::getSessionID());
        std::unique_ptr<WarningScreenWidget> screen(new WarningScreenWidget(nullptr, &host));
        screen->setEventSubjectIDs(QJsonArray());
        screen->setEventSubjectIDsWithCameraIDs(QJsonArray());
        return screen;
    }

    void setPortalClock(const QDate& day, const QTime& time)
    {
        portal.state().insert("serverTime", day.toString("yyyy-MM-dd") + time.toString(" HH:mm:ss"));
        APIClient::getCurrentTime();
    }

private slots:
    void initTestCase()
    {
        gap = gapHour();
        QVERIFY2(gap >= 0, "run with TZ=America/Havana or TZ=America/New_York");
        QVERIFY(portallogin::startAndLogIn(portal));
        portal.state().insert("timeOffset", -5 * 3600);
    }

    void init()
    {
        testsettings::clearAll();
        portaltime::reset();
        portal.clearRequests();
    }

    // The clock the panel shows: the portal's reading, also in the gap, and
    // it runs on from there.
    void portalClock()
    {
        portal.state().insert("serverTime", kDay.toString("yyyy-MM-dd") + inGap(30).toString(" HH:mm:ss"));
        const QDateTime answer = APIClient::getCurrentTime();
        QCOMPARE(shown(answer), inGap(30).toString("HH:mm:ss") + " 14.03.2027");
        QCOMPARE(portaltime::today(), kDay);
        const QDateTime now = portaltime::now();
        QVERIFY(now.isValid());
        QCOMPARE(now.date(), kDay);
        QVERIFY2(now.time() >= inGap(30) && now.time() < inGap(31), qPrintable(shown(now)));
    }

    // An alarm event of the gap hour: "Последнее событие" names it and its
    // player opens at it, in either of the portal's date forms.
    void alarmScreenLastEvent_data()
    {
        QTest::addColumn<QString>("format");
        QTest::newRow("dd.MM.yyyy") << "dd.MM.yyyy hh:mm:ss";
        QTest::newRow("yyyy-MM-dd") << "yyyy-MM-dd hh:mm:ss";
    }

    void alarmScreenLastEvent()
    {
        QFETCH(QString, format);
        TestHost host;
        host.cameras = QJsonArray{cameraRecord(5, "Вход", "http://127.0.0.1:9/5.flv")};
        const auto screen = openScreen(host);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(eventSource->streaming() && screen->isConnected(), 10000);
        const QTime at = inGap(30, 5);
        eventSource->write(eventBytes(5, QDateTime(kDay, at, Qt::UTC).toString(format)));
        QTRY_COMPARE_WITH_TIMEOUT(screen->players().at(0)->getCameraID(), 5, 10000);
        const QString reading = at.toString("HH:mm:ss") + " 14.03.2027";
        QVERIFY2(screen->madeSseStateString().contains("Последнее событие: " + reading),
                 qPrintable(screen->madeSseStateString()));
        QCOMPARE(shown(screen->players().at(0)->getOpenDateTime()), reading);
    }

    // The unavailable cameras, newest first: a camera gone in the gap hour
    // sorts between the day before and the day's noon.
    void offlineCamerasInOrder()
    {
        const QString gone = "2027-03-14 " + inGap(30).toString("HH:mm:ss");
        portal.state().insert("unavailableCameras",
                              QJsonArray{QJsonObject{{"CameraID", 1}, {"LastNotAvailableDate", "2027-03-13 23:00:00"}},
                                         QJsonObject{{"CameraID", 2}, {"LastNotAvailableDate", gone}},
                                         QJsonObject{{"CameraID", 3}, {"LastNotAvailableDate", "2027-03-14 12:00:00"}}});
        TestHost host;
        host.cameras = QJsonArray{cameraRecord(1, "Камера 1"), cameraRecord(2, "Камера 2"), cameraRecord(3, "Камера 3")};
        const auto screen = openScreen(host);
        QVERIFY(screen);
        QTRY_VERIFY_WITH_TIMEOUT(portal.count("/api/GetUnavailableCameras") >= 1, 10000);
        const QStringList rows = offlineCameraRows(*screen);
        QCOMPARE(rows, (QStringList{"Камера 3 2027-03-14 12:00:00", "Камера 2 " + gone, "Камера 1 2027-03-13 23:00:00"}));
        portal.state().insert("unavailableCameras", QJsonArray());
    }

    // The filter's period is the portal's day from 00:00:00 to 23:59:59,
    // valid where the day begins in the gap, and "Показать" asks for it.
    void filterPeriod()
    {
        // Past the gap: the day's start is what falls in it (at Havana).
        setPortalClock(kDay, QTime(12, 0));
        archivetest::CameraHost host;
        archivetest::setSensorMode(true);
        testsettings::setClient("event-notification", false);
        std::unique_ptr<ArchivePanel> panel = archivetest::shownPanel(&host);
        QVERIFY(panel);
        buttonWithTip(panel.get(), "События")->click();
        auto* dialog = panel->findChild<QDialog*>("events-filter-dialog");
        QVERIFY(dialog && dialog->isVisible());
        const QDateTime from = dialog->findChild<QDateTimeEdit*>("from-edit")->dateTime();
        const QDateTime to = dialog->findChild<QDateTimeEdit*>("to-edit")->dateTime();
        QCOMPARE(shown(from), QString("00:00:00 14.03.2027"));
        QCOMPARE(shown(to), QString("23:59:59 14.03.2027"));
        const QList<Request> filter = archivetest::showFiltered(portal, dialog);
        QCOMPARE(filter.size(), 1);
        QCOMPARE(filter[0].field("LowerDate"), QString("2027-03-14 00:00:00"));
        QCOMPARE(filter[0].field("UpperDate"), QString("2027-03-14 23:59:59"));
        archivetest::setSensorMode(false);
    }
};

VANTREL_TEST_MAIN(TestPortalTimeGap)
#include "tst_portaltimegap.moc"

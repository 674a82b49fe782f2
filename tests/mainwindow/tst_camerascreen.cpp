// Camera pages, their registry and their persistence, screen profiles and
// the remembered object grids, against the real settings files of a
// private home.

#include "testenv.h"

#include "camerapages.h"
#include "camerascreen.h"
#include "testsettings.h"

#include <QJsonDocument>
#include <QPointer>
#include <QWidget>

#include <memory>

using testsettings::app;
using testsettings::appArray;
using testsettings::jsonText;
using testsettings::setApp;

namespace {

// Three profiles with a name and empty page and camera lists, the same form addProfile() writes,
// as profiles() checks. Valid indexes are 0 to 2, so cases use 3 as the first index past the end.
QJsonArray threeProfiles()
{
    QJsonArray profiles;
    // The names are non-ASCII on purpose: they have to survive the way through JSON text and the
    // settings file. QJsonValue reads a char pointer as UTF-8.
    for (const char* name : {"Утро", "День", "Ночь"})
        profiles.append(QJsonObject{{"Name", name}, {"CameraScreens", QJsonArray()}, {"Cameras", QJsonArray()}});
    return profiles;
}

} // namespace

// Pages, the current page index and the current profile index are static state of CameraScreen,
// and the stores live in the settings, so a case would see what the one before it left. The cases
// therefore build on init() and set up whatever else they need themselves.
class TestCameraScreen : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and each data row. The cases count on it for an
    // empty page registry, current indexes of -1 and no stored pages or profiles.
    void init() { resetWindowState(); }

    void newPageSavesItsDefaults()
    {
        // Asking for the current page creates it if there is none. With nothing chosen the current
        // index is -1, so the new page is registered under the key -1.
        CameraScreen* page = CameraScreen::getCurrent();
        QVERIFY(page);
        QCOMPARE(CameraScreen::getScreens().keys(), QList<int>{-1});
        QCOMPARE(page->getGridIndex(), -1);
        QCOMPARE(page->getColumns(), 0);
        QCOMPARE(page->getRows(), 0);
        QCOMPARE(page->getFirstColumnSpan(), 1);
        QCOMPARE(page->getFirstRowSpan(), 1);
        // -1 is the default for both the grid and the first camera, because 0 is a usable index
        // for them. The filter index below starts at 0 instead.
        QCOMPARE(page->getFirstCameraIndex(), -1);
        QCOMPARE(page->getLastScreenFilterIndex(), 0);
        QVERIFY(!page->getFullscreen());

        // Clearing deletes the pages; a window deleted elsewhere before is
        // not deleted again, one a page still has goes with it.
        QPointer<CameraScreen> cleared(page);
        // The window dies while the page still refers to it. The page has to notice this by itself
        // and report null, or clearScreens() would delete the same widget a second time.
        auto gone = std::make_unique<QWidget>();
        page->setFullscreen(gone.get());
        gone.reset();
        QVERIFY(!page->getFullscreen());
        // This window has no parent and nobody else deletes it: the page takes ownership. The
        // second getOrCreate(5) returns the same page, so the guarded pointer watches this very
        // window.
        CameraScreen::getOrCreate(5)->setFullscreen(new QWidget);
        QPointer<QWidget> kept(CameraScreen::getOrCreate(5)->getFullscreen());
        CameraScreen::clearScreens();
        QVERIFY(cleared.isNull());
        QVERIFY(kept.isNull());
        QVERIFY(CameraScreen::getScreens().isEmpty());
        QCOMPARE(CameraScreen::getCurrentIndex(), -1);

        CameraScreen::setCurrentIndex(3);
        QCOMPARE(CameraScreen::getCurrentIndex(), 3);
        QCOMPARE(CameraScreen::getCurrent(), CameraScreen::getScreens().value(3));
        // Making it current again keeps the page.
        CameraScreen* same = CameraScreen::getCurrent();
        // A page replaced here would lose its grid, first camera and window, so the pointer itself
        // is compared and not just the index.
        CameraScreen::setCurrentIndex(3);
        QCOMPARE(CameraScreen::getCurrent(), same);

        CameraScreen::save();
        // The arguments of pageRecord are page index, grid index and first camera, then optionally
        // the last filter index and the full-screen flag. Pages -1 and 5 were cleared above, so
        // page 3 is the only one written.
        QCOMPARE(appArray("CameraScreens"), QJsonArray{pageRecord(3, -1, -1)});
    }

    // A grid is JSON text holding columns, rows, column span and row span. Columns and rows count
    // once there are at least two elements, otherwise both are 0. The spans count only when both
    // are given and neither is 0, otherwise both are 1.
    void setGrid_data()
    {
        QTest::addColumn<QString>("grid");
        QTest::addColumn<QList<int>>("expected");   // columns, rows, column span, row span
        QTest::newRow("one large, seven small") << "[4, 4, 3, 3]" << QList<int>{4, 4, 3, 3};
        // The spans are taken as a pair: a row span of 0 also discards the column span of 3,
        // giving 1 and 1.
        QTest::newRow("one span zero") << "[4, 4, 3, 0]" << QList<int>{4, 4, 1, 1};
        QTest::newRow("zero spans") << "[2, 2, 0, 0]" << QList<int>{2, 2, 1, 1};
        QTest::newRow("one by two") << "[1, 2, 0, 0]" << QList<int>{1, 2, 1, 1};
        // A third number without a fourth is half a pair, so the 2 is ignored and the spans stay 1
        // and 1.
        QTest::newRow("three numbers") << "[3, 3, 2]" << QList<int>{3, 3, 1, 1};
        QTest::newRow("two numbers") << "[5, 4]" << QList<int>{5, 4, 1, 1};
        QTest::newRow("one number") << "[5]" << QList<int>{0, 0, 1, 1};
        QTest::newRow("empty text") << "" << QList<int>{0, 0, 1, 1};
        QTest::newRow("empty array") << "[]" << QList<int>{0, 0, 1, 1};
        QTest::newRow("object") << "{\"a\": 1}" << QList<int>{0, 0, 1, 1};
        QTest::newRow("broken") << "[4, 4" << QList<int>{0, 0, 1, 1};
        // An element that is no number reads as 0 without spoiling the rest: columns become 0
        // while rows still become 2.
        QTest::newRow("text element") << "[\"x\", 2, 0, 0]" << QList<int>{0, 2, 1, 1};
    }

    void setGrid()
    {
        QFETCH(QString, grid);
        QFETCH(QList<int>, expected);
        CameraScreen page;
        // An earlier grid leaves nothing behind.
        page.setGrid(4, "[6, 6, 2, 2]");
        // Text that can't be used must reset the values, not return early: for "[4, 4" an early
        // return would leave the 6, 6, 2, 2 set just before. The grid index is stored whatever the
        // text is, so 2 is expected for each row.
        page.setGrid(2, grid);
        QCOMPARE(page.getGridIndex(), 2);
        // The extra parentheses keep the preprocessor from splitting the braced list at its commas
        // into more macro arguments.
        QCOMPARE((QList<int>{page.getColumns(), page.getRows(), page.getFirstColumnSpan(), page.getFirstRowSpan()}),
                 expected);
    }

    void firstCameraByID()
    {
        // Camera 9 stands at positions 1 and 3, and the record at position 2 has no CameraID, so
        // the lookups below show which match wins.
        const QJsonArray cameras{QJsonObject{{"CameraID", 4}}, QJsonObject{{"CameraID", 9}},
                                 QJsonObject{{"Name", "без номера"}}, QJsonObject{{"CameraID", 9}}};
        CameraScreen page;
        page.setFirstCameraIndex(7);
        // No record has camera 5, so the earlier index 7 has to stay; it is neither reset to -1
        // nor moved.
        page.setFirstCameraIndexByCameraID(5, cameras);
        QCOMPARE(page.getFirstCameraIndex(), 7);
        page.setFirstCameraIndexByCameraID(9, cameras);
        // The first of the two matches is taken: position 1, not 3.
        QCOMPARE(page.getFirstCameraIndex(), 1);
        // A record without CameraID counts as camera 0.
        page.setFirstCameraIndexByCameraID(0, cameras);
        QCOMPARE(page.getFirstCameraIndex(), 2);
        page.setFirstCameraIndex(-4);
        // The plain setter stores the number as given, without a range check, so code that uses
        // the index can't rely on it being 0 or more.
        QCOMPARE(page.getFirstCameraIndex(), -4);
    }

    void destroyingPageDeletesItsWindow()
    {
        QPointer<QWidget> window = new QWidget;
        {
            // The inner block ends the page's life before the check. Its destructor deletes the
            // window it holds, which the guarded pointer outside the block then shows as null.
            CameraScreen page;
            page.setFullscreen(window);
            QCOMPARE(page.getFullscreen(), window.data());
        }
        QVERIFY(window.isNull());
    }

    void saveWritesPagesInOrder()
    {
        // Page 2 is made before page 0, so the expected order below can come only from the page
        // index, not from the order of creation.
        CameraScreen::setCurrentIndex(2);
        CameraScreen::getCurrent()->setGrid(4, "[4, 4, 3, 3]");
        CameraScreen::getCurrent()->setFirstCameraIndex(12);
        // This window is never shown. The full-screen flag in the record of page 2 is true merely
        // because the page has a window.
        QWidget window;
        CameraScreen::getCurrent()->setFullscreen(&window);
        CameraScreen::setCurrentIndex(0);
        CameraScreen::getCurrent()->setGrid(1, "[2, 2, 0, 0]");
        CameraScreen::getCurrent()->setFirstCameraIndex(0);
        CameraScreen::getCurrent()->setLastScreenFilerIndex(3);

        CameraScreen::save();
        QCOMPARE(appArray("CameraScreens"), (QJsonArray{pageRecord(0, 1, 0, 3), pageRecord(2, 4, 12, 0, true)}));
        // Indented JSON text, as the other stores of the program.
        QVERIFY(app("CameraScreens").toString().contains("\n    "));
        // Without a current profile, saving the pages must not bring a profile store into being.
        QVERIFY(!app("ScreenProfiles").isValid());
        // A page deletes the window it still holds when it is destroyed, which must not happen to
        // a window on the stack. Taking it away ends the page's ownership before the function
        // returns.
        CameraScreen::screens.value(2)->setFullscreen(nullptr);
    }

    // A page waiting for its monitor is written as its record was read,
    // in its place among the pages and into the current profile, until the
    // record is released; the page's own values are not written meanwhile.
    void waitingPageSavedAsRead()
    {
        setApp("ScreenProfiles", jsonText(threeProfiles()));
        CameraScreen::setCurrentProfileIndex(1);
        // These values (grid 7, first camera 50, filter 4, full screen) differ from those the page
        // gets below, so a mix of the two would show in the result.
        QJsonObject held = pageRecord(1, 7, 50, 4, true);
        // With one member missing, a record rebuilt from page values would differ from the one
        // read, because a rebuilt one has this member.
        held.remove("lastScreenFilterIndex");
        CameraScreen::setCurrentIndex(0);
        CameraScreen::getCurrent()->setGrid(1, "[2, 2, 0, 0]");
        CameraScreen::getCurrent()->setFirstCameraIndex(0);
        CameraScreen* waiting = CameraScreen::getOrCreate(1);
        // getOrCreate() registers a page without making it current, unlike setCurrentIndex().
        QCOMPARE(CameraScreen::getCurrentIndex(), 0);
        waiting->setHeldRecord(held);
        // The page's own grid is changed while it waits. The change has to be kept in the page but
        // must not reach the store yet.
        waiting->setGrid(2, "[3, 3, 0, 0]");
        CameraScreen::getOrCreate(3)->setHeldRecord(pageRecord(3, 1, 2));

        CameraScreen::save();
        const QJsonArray expected{pageRecord(0, 1, 0), held, pageRecord(3, 1, 2)};
        QCOMPARE(appArray("CameraScreens"), expected);
        QCOMPARE(CameraScreen::getProfile(1).value("CameraScreens").toArray(), expected);

        // An empty object releases the record, and from here on the page is saved from its own
        // values again.
        waiting->setHeldRecord(QJsonObject());
        QVERIFY(!waiting->isWaitingForMonitor());
        CameraScreen::save();
        // Grid 2 is the one set while the page waited, and -1 is the untouched default for the
        // first camera. Nothing of the held record, such as grid 7 or camera 50, passes into the
        // page.
        QCOMPARE(appArray("CameraScreens").at(1).toObject(), pageRecord(1, 2, -1));
    }

    void saveFollowsCurrentProfile_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("changedProfile");   // -1: none
        QTest::newRow("none") << -1 << -1;
        QTest::newRow("first") << 0 << 0;
        QTest::newRow("last") << 2 << 2;
        QTest::newRow("past the end") << 3 << -1;
    }

    void saveFollowsCurrentProfile()
    {
        QFETCH(int, current);
        QFETCH(int, changedProfile);
        setApp("ScreenProfiles", jsonText(threeProfiles()));
        CameraScreen::setCurrentProfileIndex(current);
        CameraScreen::setCurrentIndex(0);
        CameraScreen::getCurrent()->setGrid(2, "[3, 3, 0, 0]");
        CameraScreen::getCurrent()->setFirstCameraIndex(9);
        // This case has no save() of its own, yet both the page record and the camera order are
        // expected in the current profile below.
        CameraScreen::saveCameraOrder(QJsonArray{QJsonObject{{"CameraID", 2}, {"Name", "Вход"}}});
        const QJsonArray profiles = appArray("ScreenProfiles");
        QCOMPARE(profiles.size(), 3);
        // All three profiles are compared, so a write to the wrong one is noticed. With current
        // index 3 nothing matches and each must equal its initial form.
        for (int i = 0; i < 3; ++i) {
            QJsonObject expected = threeProfiles().at(i).toObject();
            if (i == changedProfile) {
                expected.insert("CameraScreens", QJsonArray{pageRecord(0, 2, 9)});
                expected.insert("Cameras", QJsonArray{QJsonObject{{"CameraID", 2}, {"Name", "Вход"}}});
            }
            QCOMPARE(profiles.at(i).toObject(), expected);
        }
        // An index past the end is not corrected by saving: 3 is still 3 afterwards.
        QCOMPARE(CameraScreen::getCurrentProfileIndex(), current);
    }

    // Saving the pages leaves the current profile's camera order as it is
    // stored (the order changes only by a swap, through saveCameraOrder);
    // without a current profile there is no profile order.
    void saveKeepsProfileOrder()
    {
        const QJsonArray order{QJsonObject{{"CameraID", 3}, {"Name", "Склад"}}, QJsonObject{{"CameraID", 1}}};
        QJsonArray profiles = threeProfiles();
        QJsonObject night = profiles.at(2).toObject();
        night.insert("Cameras", order);
        // QJsonArray hands out copies of its elements, so the changed object has to be put back
        // before the array is stored.
        profiles.replace(2, night);
        setApp("ScreenProfiles", jsonText(profiles));
        CameraScreen::setCurrentIndex(0);
        CameraScreen::getCurrent()->setGrid(1, "[2, 2]");

        CameraScreen::setCurrentProfileIndex(-1);
        // The order is already stored in profile 2, so an empty result here comes from the missing
        // current profile and not from an empty store.
        QCOMPARE(CameraScreen::profileCameras(), QJsonArray());
        CameraScreen::setCurrentProfileIndex(2);
        QCOMPARE(CameraScreen::profileCameras(), order);

        CameraScreen::save();
        // Only the page list of the expected profile is replaced. Its order member stays from
        // above, so the comparison fails if save() empties or rewrites it.
        night.insert("CameraScreens", QJsonArray{pageRecord(0, 1, -1)});
        profiles.replace(2, night);
        QCOMPARE(appArray("ScreenProfiles"), profiles);
        QCOMPARE(CameraScreen::profileCameras(), order);
    }

    // The pages come from the current profile if it has a non-empty page list, otherwise from the
    // general store. The camera order has no such fallback: it comes from the current profile or
    // is empty.
    void load_data()
    {
        QTest::addColumn<QString>("stored");            // CameraScreens
        QTest::addColumn<QJsonArray>("profiles");
        QTest::addColumn<int>("current");
        QTest::addColumn<QJsonArray>("expectedRecords");
        QTest::addColumn<QJsonArray>("expectedCameras");

        const QJsonArray stored{pageRecord(0, 1, 0), pageRecord(1, 4, 12, 0, true)};
        // This record differs from the general ones, so the result tells which store was read.
        const QJsonArray profileScreens{pageRecord(0, 3, 5, 1)};
        // Without a current profile there is no profile order.
        const QJsonArray before;
        const QJsonArray profileCameras{QJsonObject{{"CameraID", 3}}, QJsonObject{{"CameraID", 1}}};

        QTest::newRow("no profile") << jsonText(stored) << QJsonArray() << -1 << stored << before;
        QTest::newRow("profile with pages")
            << jsonText(stored)
            << QJsonArray{QJsonObject{{"Name", "a"}, {"CameraScreens", profileScreens}, {"Cameras", profileCameras}}}
            << 0 << profileScreens << profileCameras;
        // An empty page list in a profile means "none saved", not "show no pages", so the general
        // pages are used.
        QTest::newRow("profile without pages")
            << jsonText(stored)
            << QJsonArray{QJsonObject{{"Name", "a"}, {"CameraScreens", QJsonArray()}, {"Cameras", QJsonArray()}}}
            << 0 << stored << QJsonArray();
        QTest::newRow("profile without members") << jsonText(stored) << QJsonArray{QJsonObject{{"Name", "a"}}} << 0
                                                 << stored << QJsonArray();
        // The only profile has index 0 and the current index is 1. Its camera order must not be
        // picked up instead.
        QTest::newRow("profile index past the end")
            << jsonText(stored) << QJsonArray{QJsonObject{{"Name", "a"}, {"Cameras", profileCameras}}} << 1 << stored
            << before;
        // A null string tells load() to leave the setting absent, which differs from storing an
        // empty text.
        QTest::newRow("nothing stored") << QString() << QJsonArray() << -1 << QJsonArray() << before;
        QTest::newRow("not json") << "[{" << QJsonArray() << -1 << QJsonArray() << before;
        QTest::newRow("object") << "{\"ScreenIndex\": 0}" << QJsonArray() << -1 << QJsonArray() << before;
    }

    void load()
    {
        QFETCH(QString, stored);
        QFETCH(QJsonArray, profiles);
        QFETCH(int, current);
        QFETCH(QJsonArray, expectedRecords);
        QFETCH(QJsonArray, expectedCameras);
        if (!stored.isNull())
            setApp("CameraScreens", stored);
        if (!profiles.isEmpty())
            setApp("ScreenProfiles", jsonText(profiles));
        // This has to come before load(), which chooses its source by the current profile index.
        CameraScreen::setCurrentProfileIndex(current);
        const QString storedBefore = app("CameraScreens").toString();

        QCOMPARE(CameraScreen::load(), expectedRecords);
        QCOMPARE(CameraScreen::profileCameras(), expectedCameras);
        // Loading only reads.
        QCOMPARE(app("CameraScreens").toString(), storedBefore);
        // load() only returns the records. Creating pages from them is left to the caller, so the
        // registry is still empty.
        QVERIFY(CameraScreen::getScreens().isEmpty());
    }

    void profiles()
    {
        QCOMPARE(CameraScreen::getProfileNames(), QStringList());
        QCOMPARE(CameraScreen::getProfile(0), QJsonObject());
        // The result is the index of the new profile, which is appended at the end.
        QCOMPARE(CameraScreen::addProfile("Утро"), 0);
        QCOMPARE(CameraScreen::addProfile("День"), 1);
        QCOMPARE(CameraScreen::addProfile("Ночь"), 2);
        QCOMPARE(appArray("ScreenProfiles"), threeProfiles());
        QCOMPARE(CameraScreen::addProfile("Выходные"), 3);
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Утро", "День", "Ночь", "Выходные"}));
        // Adding does not make a profile current.
        QCOMPARE(CameraScreen::getCurrentProfileIndex(), -1);

        const QJsonArray pages{pageRecord(0, 2, 4)};
        const QJsonArray cameras{QJsonObject{{"CameraID", 5}}};
        // An edit replaces name, pages and cameras together, so a caller that wants to change just
        // the name has to pass the other two along.
        CameraScreen::editProfile(1, "Днём", pages, cameras);
        QCOMPARE(CameraScreen::getProfile(1),
                 (QJsonObject{{"Name", "Днём"}, {"CameraScreens", pages}, {"Cameras", cameras}}));
        QCOMPARE(CameraScreen::getProfile(-1), QJsonObject());
        QCOMPARE(CameraScreen::getProfile(4), QJsonObject());

        CameraScreen::deleteProfile(3);
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Утро", "Днём", "Ночь"}));
        // Past the end: nothing is written.
        const QString before = app("ScreenProfiles").toString();
        CameraScreen::deleteProfile(3);
        CameraScreen::editProfile(3, "x", QJsonArray(), QJsonArray());
        QCOMPARE(app("ScreenProfiles").toString(), before);
        // Negative: the array stays as it was.
        CameraScreen::deleteProfile(-1);
        CameraScreen::editProfile(-1, "x", QJsonArray(), QJsonArray());
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Утро", "Днём", "Ночь"}));

        CameraScreen::setCurrentProfileIndex(2);
        // The current profile at index 2 moves to index 1 when the first is deleted, while the
        // stored index stays 2, now past the end of the two that remain. The caller has to set it
        // anew.
        CameraScreen::deleteProfile(0);
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"Днём", "Ночь"}));
        // Deleting leaves the current index to the caller.
        QCOMPARE(CameraScreen::getCurrentProfileIndex(), 2);
    }

    void profilesFromBrokenStore_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::newRow("not json") << "Профиль";
        QTest::newRow("object") << "{\"Name\": \"a\"}";
        QTest::newRow("empty array") << "[]";
    }

    void profilesFromBrokenStore()
    {
        QFETCH(QString, stored);
        setApp("ScreenProfiles", stored);
        QCOMPARE(CameraScreen::getProfile(0), QJsonObject());
        // Neither call finds an element 0, so neither writes, and even text that can't be parsed
        // stays as it is. Only adding a profile replaces it with a new array.
        CameraScreen::editProfile(0, "x", QJsonArray(), QJsonArray());
        CameraScreen::deleteProfile(0);
        QCOMPARE(app("ScreenProfiles").toString(), stored);
        QCOMPARE(CameraScreen::addProfile("Новый"), 0);
        QCOMPARE(CameraScreen::getProfileNames(), QStringList{"Новый"});
    }

    void profileElementsThatAreNoObjects()
    {
        // The element 5 takes a position of its own between two real profiles, so dropping it
        // would shift the index of the last one.
        setApp("ScreenProfiles", "[{\"Name\": \"a\"}, 5, {\"Name\": \"c\"}]");
        CameraScreen::editProfile(0, "A", QJsonArray(), QJsonArray());
        // Editing one profile writes the whole array back. The number turns into an empty object
        // in its place, and the untouched last profile gets no added members.
        QCOMPARE(appArray("ScreenProfiles"),
                 (QJsonArray{QJsonObject{{"Name", "A"}, {"CameraScreens", QJsonArray()}, {"Cameras", QJsonArray()}},
                             QJsonObject(), QJsonObject{{"Name", "c"}}}));
        // The placeholder gives an empty name, which keeps a name's position equal to its profile
        // index.
        QCOMPARE(CameraScreen::getProfileNames(), (QStringList{"A", "", "c"}));
    }

    // Stream addresses may carry access tokens: they never reach the store.
    void storedCamerasKeepNoAddresses()
    {
        // Addresses sit both at the top level and deep inside, in an object in an array in
        // Analytics. The tokens share the prefix SECRET, so one search of the stored text finds
        // any of them.
        const QJsonArray cameras{QJsonObject{
            {"CameraID", 4},
            {"Name", "Въезд"},
            {"PermanentLink", "rtmp://video.example/live/4?token=SECRET1"},
            {"LightPermanentLink", "rtmp://video.example/live/4s?token=SECRET2"},
            {"PreviewURL", "https://video.example/p/4?token=SECRET3"},
            {"Analytics", QJsonObject{{"Modules", QJsonArray{QJsonObject{{"algorithm", "Fire"},
                                                                         {"FeedUrl", "http://x/?token=SECRET4"}}}}}},
            {"AccountGroups", QJsonArray{QJsonObject{{"Name", "Склад"}}}}}};
        const QJsonArray storable = CameraScreen::storableCameras(cameras);
        const QJsonObject camera = storable.at(0).toObject();
        QCOMPARE(camera.value("CameraID").toInt(), 4);
        QCOMPARE(camera.value("Name").toString(), QString("Въезд"));
        QCOMPARE(camera.value("AccountGroups").toArray(), cameras.at(0).toObject().value("AccountGroups").toArray());
        // The nested module loses its FeedUrl but keeps its algorithm, so the filter has to go
        // down into arrays and objects rather than drop Analytics as a whole.
        QCOMPARE(camera.value("Analytics").toObject().value("Modules").toArray().at(0).toObject(),
                 (QJsonObject{{"algorithm", "Fire"}}));

        setApp("ScreenProfiles", jsonText(threeProfiles()));
        CameraScreen::setCurrentProfileIndex(1);
        CameraScreen::setCurrentIndex(0);
        // The full records are passed here, not the filtered ones, so saveCameraOrder() itself has
        // to remove the addresses.
        CameraScreen::saveCameraOrder(cameras);
        const QString written = app("ScreenProfiles").toString();
        // Shows that the camera really was written. Without this, an empty store would also pass
        // the search for SECRET.
        QVERIFY(written.contains("Въезд"));
        QVERIFY(!written.contains("SECRET"));
    }

    void objectGridIndexes()
    {
        QVERIFY(CameraScreen::getObjectGridIndexes().isEmpty());
        setApp("ObjectGridIndexes2", "{\"Склад\": 2, \"Офис\": \"три\"}");
        // A value that is no number reads as 0, but its key stays in the map.
        QMap<QString, int> expected{{"Склад", 2}, {"Офис", 0}};
        QCOMPARE(CameraScreen::getObjectGridIndexes(), expected);

        // Setting replaces the stored map and doesn't merge into it: the two earlier names are
        // gone afterwards.
        CameraScreen::setObjectGridIndexes(QMap<QString, int>{{"Проходная", 3}});
        QCOMPARE(CameraScreen::getObjectGridIndexes(), (QMap<QString, int>{{"Проходная", 3}}));
        QVERIFY(app("ObjectGridIndexes2").toString().contains("\n    "));

        setApp("ObjectGridIndexes2", "[1, 2]");
        QVERIFY(CameraScreen::getObjectGridIndexes().isEmpty());
    }
};

// The cases create widgets, which Qt allows only while a QApplication exists, so the main function
// made here has to provide one.
VANTREL_TEST_MAIN(TestCameraScreen)
#include "tst_camerascreen.moc"

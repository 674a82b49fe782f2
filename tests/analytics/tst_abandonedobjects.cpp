// Abandoned objects: outlined in red from the module's "ABANDONED" report
// until a "LOST" report with the same identity, and the settings dialog.

#include "testenv.h"

#include "abandonedobjectsdetector.h"

#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

#include "detectorframes.h"
#include "modalwindows.h"

using namespace detectorframes;

namespace {
// The channels are in R, G, B order here, not OpenCV's customary B, G, R; the pixel check in
// outline() relies on it.
const cv::Scalar red(255, 0, 0);

// The identity is a QJsonValue so that a test can give it as a number or as text.
QJsonObject report(const QJsonValue& id, const QString& status, const QJsonArray& rect = {10, 20, 30, 40})
{
    return QJsonObject{{"ID", id}, {"Status", status}, {"Rect", rect}};
}

// The key is what makes the detector read the reports; a record with another key leaves its list
// alone.
QJsonObject record(const QJsonArray& reports)
{
    return QJsonObject{{"AbandonedObjectsDetectionEvents", reports}};
}

// Whether a frame of 1000 x 500 shows any outline.
bool outlined(AbandonedObjectsDetector& detector)
{
    // The frame is new and black on each call, so a pixel that is not black can only come from
    // this drawEvent() call, not from an earlier one.
    cv::Mat frame = blackFrame(1000, 500);
    detector.drawEvent(&frame, 0, 1000, 500, 0);
    return !isBlack(frame);
}
} // namespace

// Each test builds its own detector, feeds it through setEvent() or the settings calls and judges
// it by what it draws, lists, saves or emits, so no state passes from one test to the next.
class TestAbandonedObjects : public QObject
{
    Q_OBJECT
private slots:
    void outline_data()
    {
        // The rectangle is left, top, width and height in percent of the picture. On 1000 x 500,
        // [10,20,30,40] starts at (100, 100) and measures 300 x 200, so its far corner is (400,
        // 300).
        QTest::addColumn<QJsonArray>("rect");
        QTest::addColumn<QList<QRect>>("boxes");
        QTest::newRow("[10,20,30,40] on 1000x500") << QJsonArray{10, 20, 30, 40}
                                                   << QList<QRect>{corners(100, 100, 400, 300)};
        // Without a width and height both corners fall on (100, 100); the box is still drawn, as a
        // dot of the line's thickness.
        QTest::newRow("missing elements count 0") << QJsonArray{10, 20} << QList<QRect>{corners(100, 100, 100, 100)};
        // Only the text element turns to 0: the top moves to 0 and the bottom to 200, while left
        // and right stay at 100 and 400.
        QTest::newRow("a text counts 0") << QJsonArray{10, "x", 30, 40} << QList<QRect>{corners(100, 0, 400, 200)};
        // The box is not clamped to the picture: 90 % plus 50 % gives 1400 and 700. OpenCV cuts
        // off what lies outside, so only the left and top lines can be seen.
        QTest::newRow("reaching outside") << QJsonArray{90, 90, 50, 50} << QList<QRect>{corners(900, 450, 1400, 700)};
        // Numbers too large for pixel coordinates must give no box at all, so the expected picture
        // stays black.
        QTest::newRow("wild numbers") << QJsonArray{1e308, 1e308, 1e308, 1e308} << QList<QRect>{};
    }
    void outline()
    {
        QFETCH(QJsonArray, rect);
        QFETCH(QList<QRect>, boxes);
        AbandonedObjectsDetector detector;
        detector.setEvent(record({report(1, "ABANDONED", rect)}));
        cv::Mat frame = blackFrame(1000, 500);
        // The result is 0 although outlines may have been drawn, so it cannot be used to tell
        // whether there was a box.
        QCOMPARE(detector.drawEvent(&frame, 40, 1000, 500, 0), 0);
        // The whole picture is compared, so an additional box or a different line width is noticed
        // as well as a wrong place.
        QCOMPARE(differingPixels(frame, boxesFrame(1000, 500, boxes, red)), 0);
        // This looks at the expected picture, not the detector's: if the helper drew nothing, two
        // black pictures would match and the comparison above would prove nothing.
        QCOMPARE(pixel(boxesFrame(1000, 500, {corners(100, 100, 400, 300)}, red), 100, 100), QString("255,0,0"));
    }

    // Each step is one record; `shown` is whether an outline is drawn after it.
    void reportSequences_data()
    {
        // `shown` needs one value for each record; `listed` is the number of listed objects after
        // the last one.
        QTest::addColumn<QList<QJsonObject>>("records");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<int>("listed");
        QTest::newRow("abandoned, then lost by number")
            << QList<QJsonObject>{record({report(7, "ABANDONED")}), record({report(7, "LOST")})}
            << QList<bool>{true, false} << 0;
        // The number 7 and the text "7" are the same identity.
        QTest::newRow("lost by decimal string")
            << QList<QJsonObject>{record({report(7, "ABANDONED")}), record({report("7", "LOST")})}
            << QList<bool>{true, false} << 0;
        // The two identities differ by one, but as doubles both round to 2^64. The second step
        // keeps its outline only if they are compared exactly.
        QTest::newRow("ids beyond 63 bits")
            << QList<QJsonObject>{record({report("18446744073709551615", "ABANDONED")}),
                                  record({report("18446744073709551614", "LOST")}),
                                  record({report("18446744073709551615", "LOST")})}
            << QList<bool>{true, true, false} << 0;
        QTest::newRow("lost for an unknown id")
            << QList<QJsonObject>{record({report(7, "ABANDONED")}), record({report(8, "LOST")})}
            << QList<bool>{true, true} << 1;
        // Reports with the same identity are listed separately, and a "LOST" takes out a single
        // entry: two entries, then one, then none.
        QTest::newRow("twice abandoned, once lost")
            << QList<QJsonObject>{record({report(7, "ABANDONED"), report(7, "ABANDONED")}),
                                  record({report(7, "LOST")}), record({report(7, "LOST")})}
            << QList<bool>{true, true, false} << 0;
        // The status is matched with its case, so none of these three reports is listed.
        QTest::newRow("other status texts")
            << QList<QJsonObject>{record({report(7, "abandoned"), report(8, "Abandoned"), report(9, "FOUND")})}
            << QList<bool>{false} << 0;
        QTest::newRow("lower-case lost")
            << QList<QJsonObject>{record({report(7, "ABANDONED")}), record({report(7, "lost")})}
            << QList<bool>{true, true} << 1;
        // A report needs both an identity and a status to be listed, even when its rectangle is
        // good.
        QTest::newRow("without id or status")
            << QList<QJsonObject>{record({QJsonObject{{"Status", "ABANDONED"}, {"Rect", QJsonArray{1, 1, 5, 5}}},
                                          QJsonObject{{"ID", 3}, {"Rect", QJsonArray{1, 1, 5, 5}}}})}
            << QList<bool>{false} << 0;
        // The object counts as listed but has nothing to draw. That differs from a rectangle with
        // missing elements, which is drawn with zeros in their place.
        QTest::newRow("listed without a rectangle")
            << QList<QJsonObject>{record({QJsonObject{{"ID", 3}, {"Status", "ABANDONED"}}})} << QList<bool>{false} << 1;
        // The "LOST" inside is not seen, because it stands under a key this detector does not
        // read.
        QTest::newRow("a record of another kind")
            << QList<QJsonObject>{record({report(7, "ABANDONED")}), QJsonObject{{"Other", QJsonArray{report(7, "LOST")}}}}
            << QList<bool>{true, true} << 1;
    }
    void reportSequences()
    {
        QFETCH(QList<QJsonObject>, records);
        QFETCH(QList<bool>, shown);
        QFETCH(int, listed);
        AbandonedObjectsDetector detector;
        for (int i = 0; i < records.size(); ++i) {
            detector.setEvent(records[i]);
            // Checked after each record, so a wrong step in the middle is not hidden by a right
            // end state.
            QCOMPARE(outlined(detector), shown[i]);
        }
        QCOMPARE(detector.listedObjects(), listed);
        // Only the list is kept, not the records as they came.
        QVERIFY(detector.getEvents().isEmpty());
        QVERIFY(detector.getLastEventMs() > 0);
    }

    // A module that never reports its objects lost fills the list only so far.
    void listIsBounded()
    {
        AbandonedObjectsDetector detector;
        // All reports go into one record, so the limit has to hold within a single setEvent() call
        // too.
        QJsonArray reports;
        for (int i = 0; i < AbandonedObjectsDetector::maxListedObjects + 50; ++i)
            reports.append(report(i, "ABANDONED"));
        detector.setEvent(record(reports));
        QCOMPARE(detector.listedObjects(), AbandonedObjectsDetector::maxListedObjects);
        // The oldest went first.
        detector.setEvent(record({report(10, "LOST")}));
        // With 50 reports over the limit, identities 0 to 49 were dropped. 10 is among them, so
        // its "LOST" finds nothing and the count stays.
        QCOMPARE(detector.listedObjects(), AbandonedObjectsDetector::maxListedObjects);
        // 60 is still listed, so its "LOST" lowers the count by one.
        detector.setEvent(record({report(60, "LOST")}));
        QCOMPARE(detector.listedObjects(), AbandonedObjectsDetector::maxListedObjects - 1);
    }

    void settingsRecord()
    {
        AbandonedObjectsDetector detector;
        // A detector that has loaded nothing saves these defaults.
        QCOMPARE(detector.getSettingsForSave(),
                 (QJsonObject{{"AbandonedTimeout", 10}, {"MinObjectSize.width", 5}, {"MinObjectSize.height", 5},
                              {"MaxObjectSize.width", 20}, {"MaxObjectSize.height", 20}}));
        // The sizes are square and follow the width: the height of 9 is ignored and saved as 2,
        // and the missing maximum height becomes 40.
        detector.setSettingsAfterLoad(QJsonObject{{"AbandonedTimeout", 30}, {"MinObjectSize.width", 2},
                                                  {"MinObjectSize.height", 9}, {"MaxObjectSize.width", 40}});
        QCOMPARE(detector.getSettingsForSave(),
                 (QJsonObject{{"AbandonedTimeout", 30}, {"MinObjectSize.width", 2}, {"MinObjectSize.height", 2},
                              {"MaxObjectSize.width", 40}, {"MaxObjectSize.height", 40}}));
        detector.setSettingsAfterLoad(QJsonObject());
        // A missing timeout loads as 0, not as the default 10. The -1 tells a saved 0 from a key
        // that is not there.
        QCOMPARE(detector.getSettingsForSave().value("AbandonedTimeout").toInt(-1), 0);
    }

    void settingsDialog_data()
    {
        // `finished` is the exact text the signal carries. QJsonObject keeps its keys sorted,
        // which is why the order here is alphabetical.
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("finished");
        QTest::newRow("saved") << "Сохранить" << "25" << R"({"AbandonedTimeout":25,"Image.height":240,"Image.width":320,"MaxObjectSize.height":20,"MaxObjectSize.width":20,"MinObjectSize.height":5,"MinObjectSize.width":5})";
        QTest::newRow("not a number saves 0") << "Сохранить" << "abc" << R"({"AbandonedTimeout":0,"Image.height":240,"Image.width":320,"MaxObjectSize.height":20,"MaxObjectSize.width":20,"MinObjectSize.height":5,"MinObjectSize.width":5})";
        // Cancelling or closing still emits the signal, with an empty text in place of the
        // settings.
        QTest::newRow("cancelled") << "Отмена" << "25" << "";
        QTest::newRow("closed") << "" << "25" << "";
    }
    void settingsDialog()
    {
        QFETCH(QString, button);
        QFETCH(QString, timeout);
        QFETCH(QString, finished);
        QLabel label;
        // The label's picture gives the "Image.width" of 320 and "Image.height" of 240 in the
        // saved text.
        label.setPixmap(QPixmap(320, 240));
        AbandonedObjectsDetector detector;
        QSignalSpy spy(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        QStringList texts;
        // Must be set up before the wizard starts: startSettingsWizard() returns only when the
        // dialog has ended, so nothing after that call could operate it.
        whenModal([&](QWidget* dialog) {
            for (QLabel* l : dialog->findChildren<QLabel*>())
                texts << l->text();
            dialog->findChild<QLineEdit*>("abandoned-timeout-edit")->setText(timeout);
            if (button.isEmpty())
                dialog->close();
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == button)
                    b->click();
        });
        // The heights are left out on purpose of the check: the saved text must show them equal to
        // the widths, 5 and 20.
        detector.startSettingsWizard(7, &label, R"({"AbandonedTimeout": 10, "MinObjectSize.width": 5, "MaxObjectSize.width": 20})");
        QCOMPARE(texts, (QStringList{"Фиксировать оставленный предмет после", "секунд", "Минимальный размер объекта",
                                     "%", "Максимальный размер объекта", "%"}));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy[0][0].toString(), finished);
        QVERIFY(!detector.isSettingsWizardStarted());
    }

    // Without a camera or a label the dialog is not shown; the settings text
    // still applies.
    void noDialogWithoutCamera()
    {
        QLabel label;
        label.setPixmap(QPixmap(320, 240));
        AbandonedObjectsDetector detector;
        bool shown = false;
        // Closing the dialog keeps a wrongly shown one from blocking the test; the flag then makes
        // the check fail.
        QTimer* watch = whenModal([&](QWidget* dialog) {
            shown = true;
            dialog->close();
        });
        detector.startSettingsWizard(0, &label, R"({"AbandonedTimeout": 3})");
        // The empty text of this second call must not reset the timeout of 3 set by the first.
        detector.startSettingsWizard(7, nullptr, QString());
        // The watcher refers to this function's locals, so it goes before they do and cannot act
        // on a later test's dialog.
        delete watch;
        QVERIFY(!shown);
        QCOMPARE(detector.getSettingsForSave().value("AbandonedTimeout").toInt(), 3);
    }

    void dialogGoesWithTheDetector()
    {
        QPointer<QWidget> dialog;
        {
            AbandonedObjectsDetector detector;
            // The dialog exists from the detector's construction, before any wizard is started, so
            // it is looked up among the top-level windows by the edit it contains.
            for (QWidget* window : QApplication::topLevelWidgets())
                if (window->findChild<QLineEdit*>("abandoned-timeout-edit"))
                    dialog = window;
            // Without this check a dialog that was never found would leave the pointer null, and
            // the last check would pass for nothing.
            QVERIFY(dialog);
        }
        QVERIFY(dialog.isNull());
    }
};

VANTREL_TEST_MAIN(TestAbandonedObjects)
#include "tst_abandonedobjects.moc"

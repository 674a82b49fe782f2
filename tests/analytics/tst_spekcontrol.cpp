// The sinter state panel: colour of the strictly largest share, the two
// texts with their literal percent signs, the newest value of each key over
// the queued records, and the panel hidden while a stream plays the archive.

#include "testenv.h"

#include "helper.h"
#include "spekcontrol.h"

#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QWidget>

#include <opencv2/core.hpp>

namespace {

// The tests compare these style sheets as whole strings, so a changed radius, opacity or space in
// the panel's style fails them just as a wrong colour does. Blue stands for the first share being
// largest, green for the second, red for the third, and black for no single winner.
const QString red = "QFrame#va-frame {border-radius: 5px; background-color: rgba(255, 0, 0, 0.5);}";
const QString green = "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 255, 0, 0.5);}";
const QString blue = "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 255, 0.5);}";
const QString black = "QFrame#va-frame {border-radius: 5px; background-color: rgba(0, 0, 0, 0.5);}";

// The array goes in as given, in the order weak, normal, strong, so short or wrongly typed arrays
// reach the detector unchanged.
QJsonObject statusRecord(const QJsonArray& shares)
{
    return QJsonObject{{"Algorithm", "SpekControl"},
                       {"Events", QJsonArray{QJsonObject{{"AverageSpekStatus", shares}}}}};
}

// The numbers come in already padded to three characters (" 20", "  5", "100"), because the
// padding is part of the compared text.
QString statusText(const QString& weak, const QString& normal, const QString& strong)
{
    return "Состояние спека:\n  Слабый:       " + weak + "%\n  Норм.:          " + normal + "%\n  Крепкий:      " +
           strong + "%";
}

QString dataText(const QString& temperature, const QString& feed1, const QString& feed2)
{
    return "Температура:  " + temperature + "\nПитатель 1:     " + feed1 + "\nПитатель 2:     " + feed2;
}

// The player is declared before the detector, so it is built first and destroyed last, and the
// pointer given to the detector stays valid for the detector's whole life.
struct Panel {
    QWidget player;
    SpekControl detector;
    QFrame* frame = nullptr;
    QLabel* status = nullptr;
    QLabel* data = nullptr;
    QLabel* edit = nullptr;

    Panel()
    {
        // placeAndArchive() derives the panel's expected place from this height.
        player.resize(800, 600);
        detector.setDrawSettings(&player);
        frame = qobject_cast<QFrame*>(detector.getVaFrame());
        // The label pointers stay null if there is no frame or no child of that name; layout() is
        // the test that checks them.
        if (frame) {
            status = frame->findChild<QLabel*>("AverageSpekStatus-label");
            data = frame->findChild<QLabel*>("SpekEventsData-label");
            edit = frame->findChild<QLabel*>("editSpek-label");
        }
    }

    // One frame: the decoding thread's part, then the GUI's.
    int frameShown()
    {
        cv::Mat picture(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
        // The y of 40 goes in, yet shares() expects 0 back: the panel is a widget and reports no
        // place taken on the picture.
        const int y = detector.drawEvent(&picture, 40, 320, 240, 1.0);
        detector.updateFrame();
        return y;
    }
};

} // namespace

// Qt Test runs each private slot as a test, once per row where a _data slot exists. Every test
// builds its own Panel, so no values or queued records carry over from one row to the next.
class TestSpekControl : public QObject
{
    Q_OBJECT
private slots:

    void layout()
    {
        Panel panel;
        QVERIFY(panel.frame);
        QCOMPARE(panel.frame->objectName(), QString("va-frame"));
        // isHidden() tells whether the widget itself was hidden. isVisible() would be false here,
        // as the player has not been shown.
        QVERIFY(!panel.frame->isHidden());
        QCOMPARE(panel.frame->size(), QSize(270, 320));
        QVERIFY(panel.status && panel.data && panel.edit);
        // Before the first frame the texts are empty; the zeros come with the first update, as
        // shares() shows for the plant values.
        QCOMPARE(panel.status->text(), QString());
        QCOMPARE(panel.data->text(), QString());
        QCOMPARE(panel.edit->text(), QString("<a href=\"#\"><span style=\"color:white;\">Не согласен</a>"));
        QCOMPARE(panel.frame->layout()->indexOf(panel.status), 0);
        QCOMPARE(panel.frame->layout()->indexOf(panel.data), 1);
        QCOMPARE(panel.frame->layout()->indexOf(panel.edit), 2);

        QSignalSpy edits(&panel.detector, &VideoAnalyticsDetector::editLabelClicked);
        // Emitting the label's signal stands in for a mouse click on the link and must come out
        // once as the detector's own signal.
        emit panel.edit->linkActivated("#");
        QCOMPARE(edits.size(), 1);
    }

    // Shares, the panel colour and the status text; the comparison is made
    // on the truncated percentages.
    void shares_data()
    {
        QTest::addColumn<QJsonArray>("shares");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("text");
        QTest::newRow("normal largest") << QJsonArray{0.2, 0.7, 0.1} << green << statusText(" 20", " 70", " 10");
        QTest::newRow("strong largest") << QJsonArray{0.1, 0.3, 0.6} << red << statusText(" 10", " 30", " 60");
        QTest::newRow("weak largest") << QJsonArray{0.9, 0.05, 0.05} << blue << statusText(" 90", "  5", "  5");
        QTest::newRow("tie of two") << QJsonArray{0.5, 0.5, 0.0} << black << statusText(" 50", " 50", "  0");
        // The third share is larger as a fraction, but 33.3 and 33.4 both truncate to 33, so there
        // is no strict winner and the panel is black.
        QTest::newRow("tie after truncation") << QJsonArray{0.333, 0.333, 0.334} << black
                                              << statusText(" 33", " 33", " 33");
        QTest::newRow("all of one") << QJsonArray{0, 0, 1} << red << statusText("  0", "  0", "100");
        // Missing elements count as 0, so 40 against 0 and 0 makes the first share the largest.
        QTest::newRow("short array") << QJsonArray{0.4} << blue << statusText(" 40", "  0", "  0");
        QTest::newRow("empty array") << QJsonArray() << black << statusText("  0", "  0", "  0");
        // A number in quotes and a null count as 0; the quoted 0.9 is not parsed, so 20 wins and
        // the panel is red.
        QTest::newRow("not numbers") << QJsonArray{"0.9", QJsonValue(), 0.2} << red << statusText("  0", "  0", " 20");
    }

    void shares()
    {
        QFETCH(QJsonArray, shares);
        QFETCH(QString, style);
        QFETCH(QString, text);
        Panel panel;
        panel.detector.setEvent(statusRecord(shares));
        QCOMPARE(panel.frameShown(), 0);
        QCOMPARE(panel.frame->styleSheet(), style);
        QCOMPARE(panel.status->text(), text);
        QCOMPARE(panel.data->text(), dataText("  0", "  0", "  0"));
    }

    void plantValues_data()
    {
        QTest::addColumn<QList<QJsonObject>>("records");
        QTest::addColumn<QString>("text");
        QTest::newRow("online event") << QList<QJsonObject>{{{"Temperature", 1180}, {"Feed1", 55}}}
                                      << dataText("1180", " 55", "  0");
        // Each value comes from the newest record that has its key: the temperature from the
        // second, Feed1 from the first, Feed2 from the third.
        QTest::newRow("newest record wins, per key")
            << QList<QJsonObject>{{{"Temperature", 900}, {"Feed1", 1}, {"Feed2", 2}},
                                  {{"Temperature", 950}},
                                  {{"Feed2", 7}, {"Other", 1}}}
            << dataText("950", "  1", "  7");
        // A fraction is not truncated here as the shares are: 36.6 gives 0, not 36.
        QTest::newRow("fractions and texts show 0")
            << QList<QJsonObject>{{{"Temperature", 36.6}, {"Feed1", "55"}, {"Feed2", QJsonArray{1}}}}
            << dataText("  0", "  0", "  0");
        QTest::newRow("negative") << QList<QJsonObject>{{{"Temperature", -5}}} << dataText(" -5", "  0", "  0");
    }

    void plantValues()
    {
        QFETCH(QList<QJsonObject>, records);
        QFETCH(QString, text);
        Panel panel;
        // Everything is queued before the single frame, so one draw has to look through several
        // records.
        for (const QJsonObject& record : records)
            panel.detector.setEvent(record);
        panel.frameShown();
        QCOMPARE(panel.data->text(), text);
        QCOMPARE(panel.status->text(), statusText("  0", "  0", "  0"));
        QCOMPARE(panel.frame->styleSheet(), black);
        // The records stay queued.
        QCOMPARE(panel.detector.getEvents().size(), records.size());
    }

    // Values from both sources add up; a later record without a key keeps
    // the value shown; values stay after the queue has moved on.
    void valuesPersist()
    {
        Panel panel;
        panel.detector.setEvent(statusRecord({0.2, 0.7, 0.1}));
        panel.detector.setEvent(QJsonObject{{"Temperature", 1180}, {"Feed1", 55}});
        panel.frameShown();
        QCOMPARE(panel.status->text(), statusText(" 20", " 70", " 10"));
        QCOMPARE(panel.data->text(), dataText("1180", " 55", "  0"));
        // This record holds shares alone: 70 against 20 and 10 turns the panel blue, while the
        // plant values must stay.
        panel.detector.setEvent(statusRecord({0.7, 0.2, 0.1}));
        panel.frameShown();
        QCOMPARE(panel.frame->styleSheet(), blue);
        QCOMPARE(panel.data->text(), dataText("1180", " 55", "  0"));
    }

    // Bottom left of the player; hidden while the archive plays, back when
    // live again.
    void placeAndArchive()
    {
        Panel panel;
        panel.player.show();
        // A child widget counts as visible only while its parents are shown, so the isVisible()
        // checks below need a shown player.
        QVERIFY(QTest::qWaitForWindowExposed(&panel.player));
        panel.frameShown();
        QVERIFY(panel.frame->isVisible());
        // The top is 600 - 320 - 30 = 250, which leaves 30 pixels free under the panel.
        QCOMPARE(panel.frame->geometry(), QRect(0, 600 - 320 - 30, 270, 320));

        panel.detector.setArchive(true);
        panel.frameShown();
        QVERIFY(panel.frame->isHidden());

        // The player grows while the panel is hidden, so the place must be worked out anew on
        // return: 700 - 320 - 30 = 350.
        panel.player.resize(900, 700);
        panel.detector.setArchive(false);
        panel.frameShown();
        QVERIFY(panel.frame->isVisible());
        QCOMPARE(panel.frame->geometry(), QRect(0, 700 - 320 - 30, 270, 320));
    }
};

// The generated moc source is included below because a class with Q_OBJECT is defined in this
// .cpp; without it the class has no meta-object and the test does not link.
VANTREL_TEST_MAIN(TestSpekControl)
#include "tst_spekcontrol.moc"

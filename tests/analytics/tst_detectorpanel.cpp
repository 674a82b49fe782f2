// The detectors' side panels on a player widget: made hidden and empty, each
// to the right of the panels already there, and gone with their detector.

#include "testenv.h"

#include "paneldetector.h"

#include <QFrame>
#include <QJsonDocument>
#include <QLabel>
#include <QSignalSpy>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace {
class Detector : public PanelDetector
{
public:
    int getDetectorType() override { return 5; }
    void handleVideoMousePress(QMouseEvent*, int, int) override {}
    void handleVideoMouseMove(QMouseEvent*, int, int) override {}
    bool beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&) override { return false; }
};
} // namespace

class TestDetectorPanel : public QObject
{
    Q_OBJECT
private slots:
    void panelsSideBySide()
    {
        QWidget player;
        auto first = std::make_unique<Detector>();
        first->setDrawSettings(&player);
        QPointer<QWidget> firstPanel = first->getVaFrame();
        QVERIFY(firstPanel);
        QCOMPARE(firstPanel->parentWidget(), &player);
        QCOMPARE(firstPanel->objectName(), QString("va-frame"));
        QVERIFY(qobject_cast<QFrame*>(firstPanel.data()));
        QVERIFY(firstPanel->isHidden());
        QCOMPARE(firstPanel->geometry(), QRect(0, 0, 0, 0));

        // The first panel as its detector fills it; the next one goes to its right.
        firstPanel->resize(100, 40);
        Detector second;
        second.setDrawSettings(&player);
        QCOMPARE(second.getVaFrame()->pos(), QPoint(110, 0));
        QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), 2);

        first.reset();
        QVERIFY(firstPanel.isNull());
        QCOMPARE(player.findChildren<QFrame*>("va-frame").size(), 1);
    }

    // A player widget deleted before its stream's detectors takes their
    // panels along; the detectors then go without touching them.
    void playerGoesFirst()
    {
        auto player = std::make_unique<QWidget>();
        Detector detector;
        detector.setDrawSettings(player.get());
        QVERIFY(detector.getVaFrame());
        player.reset();
    }

    // The saved record carries the size of the picture the label shows when
    // the wizard ends, not the one it showed at the start.
    void savedRecordHasPictureSize()
    {
        QLabel label;
        label.setPixmap(QPixmap(640, 360));
        Detector detector;
        detector.startSettingsWizard(7, &label, QString());
        label.setPixmap(QPixmap(320, 180));
        QSignalSpy finished(&detector, &VideoAnalyticsDetector::settingsWizardFinished);
        detector.saveSettings();
        QCOMPARE(finished.size(), 1);
        const QJsonObject reported = QJsonDocument::fromJson(finished[0][0].toString().toUtf8()).object();
        QCOMPARE(reported, (QJsonObject{{"Image.width", 320}, {"Image.height", 180}}));
    }
};

VANTREL_TEST_MAIN(TestDetectorPanel)
#include "tst_detectorpanel.moc"

/*
 * Counts objects that cross two lines in a camera picture and shows the totals on the video and on
 * a small panel. Settings arrive as percentages, are kept as fractions and become pixels on the
 * first usable frame. From then on update passes each frame to the measurer, adds its events to
 * the totals in overlay and stores totals that changed. Panel, drawing and counting all reach
 * overlay, so each access to it here is made under mutex.
 */
#include "crossinglinedetector.h"

#include <QDateTime>
#include <QDebug>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QMutexLocker>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <cmath>

#include "apiclient.h"
#include "detectorgeometry.h"
#include "helper.h"
#include "settingkeys.h"

namespace {

// The order is a contract: x at even places, y at odd ones, four per line. relativeLines, the
// overlay's lines and the saved record are all indexed by it.
const char* const lineKeys[8] = {
    "DetectionLine1.A.x", "DetectionLine1.A.y", "DetectionLine1.B.x", "DetectionLine1.B.y",
    "DetectionLine2.A.x", "DetectionLine2.A.y", "DetectionLine2.B.x", "DetectionLine2.B.y",
};

} // namespace

CrossingLineDetector::CrossingLineDetector() = default;

CrossingLineDetector::~CrossingLineDetector() = default;

// ---------------------------------------------------------------- panel and frames

void CrossingLineDetector::setDrawSettings(QWidget* parent)
{
    OverlayDetector::setDrawSettings(parent);
    vaFrame->setFixedSize(150, 130);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);

    const auto makeLabel = [this, layout](const QString& name, const QString& style) {
        auto* label = new QLabel(vaFrame);
        // The name must equal the #id in the style sheet, or the style does not apply. The label
        // is a child of vaFrame, which deletes it.
        label->setObjectName(name);
        label->setStyleSheet(style);
        layout->addWidget(label);
        return label;
    };
    inLabel = makeLabel("in-label", "QLabel#in-label {font-size: 20px; color: #ffffff; "
                                    "background-color: rgba(0, 0, 0, 0.0);}");
    inLabel->setTextFormat(Qt::PlainText);
    inLabel->setText(QString("→ Вход: %1").arg(0));
    outLabel = makeLabel("out-label", "QLabel#out-label {font-size: 20px; color: #ffffff; "
                                      "background-color: rgba(0, 0, 0, 0.0);}");
    outLabel->setTextFormat(Qt::PlainText);
    outLabel->setText(QString("← Выход: %1").arg(0));
    reportLabel = makeLabel("browser-label", "QLabel#browser-label {color: #ffffff; font-size: 14px; "
                                             "background-color: rgba(0, 0, 0, 0.0);}");
    reportLabel->setTextFormat(Qt::RichText);
    reportLabel->setText(QString("<a href=\"%1/account/analytics/index.html?moduleid=1\" "
                                 "style=\"color: #ffffff;\">Отчет</a>")
                             .arg(APIClient::getServerAddress()));
    reportLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                         | Qt::LinksAccessibleByKeyboard);
    // Lets Qt open the link in the system browser; without it a click would only emit
    // linkActivated.
    reportLabel->setOpenExternalLinks(true);
    layout->addStretch();

    // Point by point: a pair with a missing key stays at (0, 0).
    int lines[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 8; i += 2) {
        if (moduleSettings.contains(lineKeys[i]) && moduleSettings.contains(lineKeys[i + 1])) {
            // Passed on as stored, cut to a whole number, and not divided by 100 as in
            // setSettingsAfterLoad.
            lines[i] = detectorgeometry::truncated(moduleSettings.value(lineKeys[i]).toDouble(0));
            lines[i + 1] = detectorgeometry::truncated(moduleSettings.value(lineKeys[i + 1]).toDouble(0));
        }
    }
    QMutexLocker lock(&mutex);
    overlay.setLines(lines);
}

int CrossingLineDetector::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    // Held for the whole drawing, so the totals and lines cannot change halfway through a picture.
    QMutexLocker lock(&mutex);
    overlay.draw(frame, pts);
    return 0;
}

std::any CrossingLineDetector::takePanelState()
{
    QMutexLocker lock(&mutex);
    // Also a clock that went back counts as "no record for a while".
    const quint32 since = quint32(QDateTime::currentSecsSinceEpoch()) - quint32(lastEventTime);
    // The unsigned difference wraps when the clock goes back: 98 - 100 becomes 4294967294, which
    // is above 1. A record from this second or the one before gives 0 or 1 and stays shown.
    if (since > 1)
        overlay.dropShown();
    // The pair's type has to match the any_cast in showPanelState exactly.
    return std::make_pair(overlay.in(), overlay.out());
}

void CrossingLineDetector::showPanelState(const std::any& state)
{
    // The pointer form of any_cast gives null for an empty or differently typed state, so such a
    // state is ignored instead of throwing.
    const auto* counts = std::any_cast<std::pair<qint64, qint64>>(&state);
    if (!vaFrame || !inLabel || !counts)
        return;
    vaFrame->setFixedSize(vaFrame->size());
    for (QLabel* label : {inLabel, outLabel, reportLabel})
        label->setFixedSize(vaFrame->width(), 30);
    inLabel->setText(QString("→ Вход: %1").arg(counts->first));
    outLabel->setText(QString("← Выход: %1").arg(counts->second));
}

// ---------------------------------------------------------------- counters

void CrossingLineDetector::getCounters(long& in, long& out)
{
    QMutexLocker lock(&mutex);
    in = long(overlay.in());
    out = long(overlay.out());
}

void CrossingLineDetector::setCounters(long& in, long& out)
{
    QMutexLocker lock(&mutex);
    // Changes the totals in memory only. The stored value follows when update next counts a
    // crossing: after setting in to 5, one entry stores 6.
    overlay.setCounts(in, out);
}

std::vector<std::vector<double>> CrossingLineDetector::getDetectionLines() const
{
    // These are fractions of the picture size in the order A.x, A.y, B.x, B.y, not pixels.
    return {{relativeLines[0], relativeLines[1], relativeLines[2], relativeLines[3]},
            {relativeLines[4], relativeLines[5], relativeLines[6], relativeLines[7]}};
}

// ---------------------------------------------------------------- local counting

void CrossingLineDetector::update(cv::Mat& frame)
{
    // The conversions below need three 8-bit channels. A frame turned away here keeps its BGR
    // order and gets no drawing.
    if (!isDetectorStarted() || frame.empty() || frame.type() != CV_8UC3)
        return;
    const int columns = frame.cols;
    const int rows = frame.rows;
    // Done on a frame because the fractions need its size: on 640x480 the point (0.25, 0.5)
    // becomes (160, 240). Once initialized is set, neither another frame size nor newly loaded
    // fractions change the lines here, so settings have to be loaded first.
    if (!initialized) {
        const auto point = [columns, rows](double x, double y) {
            return cv::Point(int(columns * x), int(rows * y));
        };
        detectionLine1.A = point(relativeLines[0], relativeLines[1]);
        detectionLine1.B = point(relativeLines[2], relativeLines[3]);
        detectionLine2.A = point(relativeLines[4], relativeLines[5]);
        detectionLine2.B = point(relativeLines[6], relativeLines[7]);
        for (DetectionLine* line : {&detectionLine1, &detectionLine2})
            line->hasA = line->hasB = true;
        const cv::Size minSize(int(columns * relativeMinObjectSize[0]), int(rows * relativeMinObjectSize[1]));
        measurer.Init(minSize);
        measurer.SetDetectionLines(detectionLine1.A, detectionLine1.B, detectionLine2.A, detectionLine2.B);
        qDebug().nospace() << "CrossingLineDetector.Init: width=" << columns << " height=" << rows;
        qDebug().nospace() << "CrossingLineDetector.Init: minObjectSize_width=" << minSize.width
                           << " minObjectSize_height=" << minSize.height;
        qDebug().nospace() << "CrossingLineDetector.Init: detectionLine1_A_x=" << detectionLine1.A.x
                           << " detectionLine1_A_y" << detectionLine1.A.y
                           << " detectionLine1_B_x=" << detectionLine1.B.x
                           << " detectionLine1_B_y" << detectionLine1.B.y;
        initialized = true;
    }

    cv::Mat grey;
    // The grey copy comes first: the conversion weights channels by position, so it needs BGR, and
    // the measurer must not see the text and lines drawn later.
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    measurer.Update(grey, crossingEvents);
    // From here on the caller's frame is RGB, so the colour (0, 0, 255) used below shows as blue.
    cv::cvtColor(frame, frame, cv::COLOR_BGR2RGB);

    qint64 in = 0;
    qint64 out = 0;
    bool inChanged = false;
    bool outChanged = false;
    {
        // Reading, adding and writing back happen under one lock, so a setCounters call from
        // another thread cannot be lost in between.
        QMutexLocker lock(&mutex);
        // Paths are forgotten only when a frame has no events at all; a track missing while others
        // are present keeps its points.
        if (crossingEvents.empty())
            trajectories.clear();
        const qint64 inBefore = overlay.in();
        const qint64 outBefore = overlay.out();
        in = inBefore;
        out = outBefore;
        for (const CrossingLineEvent& event : crossingEvents) {
            trajectories[event.trackID].push_back(event.center);
            if (event.direction == 1)
                ++in;
            else if (event.direction == 2)
                ++out;
        }
        overlay.setCounts(in, out);
        inChanged = in != inBefore;
        outChanged = out != outBefore;
    }
    // Stored after the lock is released, so readers of the totals do not wait for it, and only on
    // a change. Two entries in one frame take in from 7 to 9 with a single write.
    if (inChanged) {
        settingkeys::crossingLineIn(cameraId).set(in);
        qDebug() << "va-client: " << "in=" << in;
    }
    if (outChanged) {
        settingkeys::crossingLineOut(cameraId).set(out);
        qDebug() << "va-client: " << "out=" << out;
    }

    // Uses the local copies, which match what was just stored even if another thread has reset the
    // totals since.
    cv::putText(frame, QString("In: %1 | Out: %2").arg(in).arg(out).toStdString(), cv::Point(50, 50),
                cv::FONT_HERSHEY_PLAIN, 2.0, cv::Scalar(0, 0, 255), 2, cv::LINE_8);
    drawObjectsAndTrack(frame, crossingEvents, trajectories);
    detectionLine1.draw(frame);
    detectionLine2.draw(frame);
}

// ---------------------------------------------------------------- settings record

QJsonObject CrossingLineDetector::getSettingsForSave()
{
    // The line points are taken as pixels of this pixmap, so the saved values do not depend on the
    // camera's frame size.
    const QSize size = wizardPixmap.size();
    const double width = size.width();
    const double height = size.height();
    // Cuts to whole percent: 100 of 640 is 15.625 and is saved as 15, which loads as 0.15 and
    // gives 96 pixels at that width. A missing pixmap has size 0 and yields 0 rather than a
    // division by zero.
    const auto percent = [](double value, double whole) { return whole > 0 ? int(100 * (value / whole)) : 0; };
    QJsonObject record;
    const DetectionLine* lines[2] = {&detectionLine1, &detectionLine2};
    for (int i = 0; i < 2; ++i) {
        record[lineKeys[4 * i]] = percent(lines[i]->A.x, width);
        record[lineKeys[4 * i + 1]] = percent(lines[i]->A.y, height);
        record[lineKeys[4 * i + 2]] = percent(lines[i]->B.x, width);
        record[lineKeys[4 * i + 3]] = percent(lines[i]->B.y, height);
    }
    // The rectangle is held as two corners, x at 0 and 2, y at 1 and 3. The absolute value allows
    // them in either order: x from 50 to 18 is still 32 wide, 5 percent of 640.
    record["MinObjectSize.width"] = percent(std::abs(minObjectRect[2] - minObjectRect[0]), width);
    record["MinObjectSize.height"] = percent(std::abs(minObjectRect[3] - minObjectRect[1]), height);
    return record;
}

void CrossingLineDetector::setSettingsAfterLoad(QJsonObject record)
{
    // A key that is missing or not a number counts as 0, so an empty record puts all line points
    // at the top left corner.
    for (int i = 0; i < 8; ++i)
        relativeLines[i] = record.value(lineKeys[i]).toDouble(0) / 100.0;
    relativeMinObjectSize[0] = record.value("MinObjectSize.width").toDouble(0) / 100.0;
    relativeMinObjectSize[1] = record.value("MinObjectSize.height").toDouble(0) / 100.0;
    // Counting resumes from the stored totals of this camera, so cameraId must be set before this
    // call. They are read before the lock is taken, which keeps it short.
    const qint64 in = settingkeys::crossingLineIn(cameraId).get();
    const qint64 out = settingkeys::crossingLineOut(cameraId).get();
    QMutexLocker lock(&mutex);
    overlay.setCounts(in, out);
}

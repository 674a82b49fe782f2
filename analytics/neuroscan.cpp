#include "neuroscan.h"

#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A pixel coordinate from a computed double: truncated toward zero, kept in a
// range where int conversion is defined (OpenCV clips the rest anyway).
int toPixel(double value)
{
    if (std::isnan(value))
        return 0;
    return int(std::trunc(std::clamp(value, -1.0e6, 1.0e6)));
}

// The polygon of percent points [x, y] on a frame of `width` x `height`.
std::vector<cv::Point> polygonOf(const QJsonArray& points, int width, int height)
{
    std::vector<cv::Point> polygon;
    for (const QJsonValue& value : points) {
        const QJsonArray point = value.toArray();
        polygon.emplace_back(toPixel(point.at(0).toDouble() / 100.0 * width),
                             toPixel(point.at(1).toDouble() / 100.0 * height));
    }
    return polygon;
}

void drawClosed(cv::Mat& frame, const std::vector<cv::Point>& polygon, const cv::Scalar& colour, int thickness)
{
    if (polygon.empty())
        return;
    std::vector<std::vector<cv::Point>> polygons{polygon};
    cv::polylines(frame, polygons, true, colour, thickness, cv::LINE_8, 0);
}

// Copies `bar` into the frame with its top-left corner at (x, y), cut where
// it would leave the frame; nothing when no part of it lies inside.
void pasteClipped(cv::Mat& frame, const QImage& bar, int x, int y)
{
    if (frame.type() != CV_8UC3)
        return;
    const cv::Rect inFrame = cv::Rect(x, y, bar.width(), bar.height()) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (inFrame.empty())
        return;
    const cv::Mat source(bar.height(), bar.width(), CV_8UC3, const_cast<uchar*>(bar.constBits()),
                         size_t(bar.bytesPerLine()));
    source(cv::Rect(inFrame.x - x, inFrame.y - y, inFrame.width, inFrame.height)).copyTo(frame(inFrame));
}

} // namespace

Neuroscan::Neuroscan()
{
    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(200, 100);
    connect(settingsDialog, &QDialog::rejected, this, &Neuroscan::settingsDialogRejected);
}

Neuroscan::~Neuroscan()
{
    delete settingsDialog;
}

QString Neuroscan::classText(const QString& className)
{
    static const QList<QPair<QString, QString>> table = {
        {"person", "Человек"},    {"sofa", "Диван"},       {"chair", "Стул"},       {"car", "Автомобиль"},
        {"motorbike", "Мотоцикл"}, {"bus", "Автобус"},      {"truck", "Грузовик"},
    };
    for (const auto& entry : table) {
        if (entry.first == className)
            return entry.second;
    }
    return QString();
}

Neuroscan::ClassKind Neuroscan::classKind(const QString& className)
{
    if (className == "person")
        return ClassKind::Person;
    if (className == "car" || className == "motorbike" || className == "bus" || className == "truck")
        return ClassKind::Vehicle;
    return ClassKind::Other;
}

void Neuroscan::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    vaFrame->setFixedSize(200, 50);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    textLabel = new QLabel(vaFrame);
    textLabel->setObjectName("text-label");
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setStyleSheet("QLabel#text-label {font-size: 20px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");
    layout->addWidget(textLabel);
    layout->addStretch();
}

void Neuroscan::updateFrame()
{
    if (!vaFrame || !textLabel)
        return;
    QString text = QString("Люди: %1").arg(peopleCount.load());
    const int vehicles = transportCount;
    if (vehicles > 0) {
        text += QString(", транспорт: %1").arg(vehicles);
        vaFrame->setFixedSize(250, 50);
    }
    textLabel->setText(text);
    textLabel->setFixedSize(vaFrame->width(), 30);
}

void Neuroscan::drawZones(cv::Mat& frame)
{
    const cv::Scalar yellow(255, 255, 0);
    if (moduleSettings.contains("Zones")) {
        for (const QJsonValue& value : moduleSettings.value("Zones").toArray()) {
            const QJsonObject zone = value.toObject();
            if (zone.contains("Coordinates"))
                drawClosed(frame, polygonOf(zone.value("Coordinates").toArray(), frame.cols, frame.rows), yellow, 2);
        }
    } else if (moduleSettings.contains("Zone")) {
        drawClosed(frame, polygonOf(moduleSettings.value("Zone").toArray(), frame.cols, frame.rows), yellow, 2);
    }
}

int Neuroscan::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    currentPts = pts;
    if (!frame || frame->empty())
        return 0;
    cv::Mat& mat = *frame;
    const int width = mat.cols;
    const int height = mat.rows;
    drawZones(mat);

    const QJsonObject record = getEventData(pts, true);
    qDebug().noquote() << QString("framePTS=%1, eventPTS=%2")
                              .arg(pts)
                              .arg(record.isEmpty() ? 0.0 : record.value("PTS").toDouble() / 1000.0);
    if (!record.isEmpty())
        currentEvent = record;

    if (currentEvent.contains("NeuroscanEvents")) {
        const QJsonArray detections = currentEvent.value("NeuroscanEvents").toArray();
        if (!detections.isEmpty()) {
            peopleCount = 0;
            transportCount = 0;
        }
        const bool zonesSet = moduleSettings.contains("Zones");
        for (const QJsonValue& value : detections) {
            const QJsonObject detection = value.toObject();
            if (!detection.contains("Rect") || !detection.contains("ClassName"))
                continue;
            const QString className = detection.value("ClassName").toString();
            const ClassKind kind = classKind(className);
            // A person outside every zone does not count where zones are set.
            const bool outsideZones = zonesSet && detection.value("ZoneIDs").isArray() &&
                                      detection.value("ZoneIDs").toArray().isEmpty();
            cv::Scalar colour(255, 0, 0);
            QColor barColour(255, 0, 0);
            if (kind == ClassKind::Person && !outsideZones) {
                ++peopleCount;
                colour = cv::Scalar(0, 255, 0);
                barColour = QColor(0, 255, 0);
            } else if (kind == ClassKind::Vehicle) {
                ++transportCount;
            }

            const QJsonArray rect = detection.value("Rect").toArray();
            if (rect.size() != 4)
                continue;
            const double x1 = rect.at(0).toDouble() * width;
            const double y1 = rect.at(1).toDouble() * height;
            const double x2 = (rect.at(0).toDouble() + rect.at(2).toDouble()) * width;
            const double y2 = (rect.at(1).toDouble() + rect.at(3).toDouble()) * height;
            cv::rectangle(mat, cv::Point(toPixel(x1), toPixel(y1)), cv::Point(toPixel(x2), toPixel(y2)), colour, 2,
                          cv::LINE_8);

            // Only the part inside the frame is copied; a box far wider than
            // the frame (fractions beyond 1) gets no larger bar than this.
            const int barWidth = std::min(std::max(toPixel(x2 - x1 + 4), 100), 2 * width + 100);
            QImage bar(barWidth, 20, QImage::Format_RGB888);
            bar.fill(barColour);
            {
                QPainter painter(&bar);
                painter.setPen(Qt::white);
                painter.setFont(QFont("Arial", 12, QFont::Bold));
                painter.drawText(bar.rect(), Qt::AlignCenter, classText(className));
            }
            pasteClipped(mat, bar, std::max(toPixel(x1 - 1), 0), std::max(toPixel(y1 - 20), 0));
        }
    }

    if (QDateTime::currentMSecsSinceEpoch() - lastEventMs > staleAfterMs) {
        currentEvent = QJsonObject();
        peopleCount = 0;
        transportCount = 0;
    }
    return 0;
}

void Neuroscan::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void Neuroscan::applyButtonClicked()
{
    saveSettings();
}

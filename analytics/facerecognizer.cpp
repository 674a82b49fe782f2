#include "facerecognizer.h"

#include <QBoxLayout>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QMutexLocker>
#include <QPixmap>

#include <opencv2/imgproc.hpp>

#include "apiclient.h"
#include "detectordialog.h"
#include "percentbox.h"
#include "portaltime.h"

namespace {
const cv::Scalar faceColour(0, 200, 0);
const cv::Scalar markColour(255, 0, 0);
constexpr int panelWidth = 250;
constexpr int panelSpacing = 10;
constexpr int cardSpacing = 10;
constexpr int imageSide = 90;

bool isSet(const QPoint& p)
{
    return p.x() >= 0 && p.y() >= 0;
}

QLabel* textLabel(const QString& name, const QString& text, QWidget* parent, int width)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFixedSize(width, 16);
    label->setStyleSheet(
        QString("QLabel#%1 {color: #ffffff; font-size: 11px; background-color: rgba(0, 0, 0, 0.0);}").arg(name));
    return label;
}

// The face photo: Base64 of a JPEG. The declared size is checked before
// anything is decoded, so a picture claiming a huge size costs nothing.
QPixmap facePicture(const QJsonValue& value)
{
    QByteArray bytes = QByteArray::fromBase64(value.toString().toUtf8());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > FaceRecognizer::maxFaceImageSide
        || size.height() > FaceRecognizer::maxFaceImageSide)
        return QPixmap();
    const QImage image = reader.read();
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}
} // namespace

FaceRecognizer::FaceRecognizer() = default;

FaceRecognizer::~FaceRecognizer()
{
    delete settingsDialog;
}

void FaceRecognizer::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    releaseSettingsDialog(settingsDialog);
}

void FaceRecognizer::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    vaFrame->setFixedWidth(panelWidth);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(panelSpacing);
    layout->addStretch();
}

int FaceRecognizer::drawEvent(cv::Mat* frame, int y, int, int, double pts)
{
    currentPts = pts;
    const QList<QJsonObject> due = getEventDataList(pts);
    const QJsonObject last = due.isEmpty() ? QJsonObject() : due.last();
    if (!due.isEmpty()) {
        // Added to what the panel has not shown yet: the GUI thread may
        // fall a few frames behind, and a recognised face must not be lost
        // then.
        QMutexLocker lock(&mutex);
        pendingEvents.append(due);
        while (pendingEvents.size() > maxQueuedEvents)
            pendingEvents.removeFirst();
    }
    if (!last.contains("FaceRecognitionEvents"))
        return 0;
    for (const QJsonValue& value : last.value("FaceRecognitionEvents").toArray()) {
        const QJsonObject face = value.toObject();
        if (face.value("TrackOnly").toInt(0) != 0)
            percentbox::draw(frame, face.value("Face"), faceColour);
    }
    return y + 30;
}

void FaceRecognizer::updateFrame()
{
    if (!vaFrame)
        return;
    QList<QJsonObject> events;
    {
        QMutexLocker lock(&mutex);
        events.swap(pendingEvents);
    }
    auto* layout = qobject_cast<QBoxLayout*>(vaFrame->layout());
    if (!layout)
        return;
    if (QWidget* parent = vaFrame->parentWidget())
        vaFrame->setFixedSize(vaFrame->width(), parent->height());
    for (const QJsonObject& event : events) {
        if (!event.contains("FaceRecognitionEvents"))
            continue;
        for (const QJsonValue& value : event.value("FaceRecognitionEvents").toArray()) {
            const QJsonObject face = value.toObject();
            if (face.contains("TrackOnly") && face.value("TrackOnly").toInt(0) == 0)
                layout->insertWidget(0, makeCard(face));
        }
        trimCards();
    }
}

QWidget* FaceRecognizer::makeCard(const QJsonObject& face)
{
    const bool known = face.contains("Persons");
    auto* card = new QWidget(vaFrame);
    card->setObjectName("face-item");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QString("QWidget#face-item {border: 1px solid %1; background-color: rgba(0, 0, 0, 0.0);}")
                            .arg(known ? "#00ff00" : "#ff0000"));
    const int spacing = vaFrame->layout()->spacing();
    card->setFixedSize(vaFrame->width() - 2 * spacing, cardHeight);
    auto* row = new QHBoxLayout(card);
    row->setSpacing(cardSpacing);

    auto* image = new QLabel(card);
    image->setObjectName("image-label");
    image->setStyleSheet("QLabel#image-label {border: 1px solid #666666;}");
    image->setFixedSize(imageSide, imageSide);
    image->setScaledContents(true);
    if (face.contains("FaceImage")) {
        const QPixmap picture = facePicture(face.value("FaceImage"));
        if (!picture.isNull())
            image->setPixmap(picture);
    }
    row->addWidget(image);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    const int textWidth = vaFrame->width() - 2 * spacing - 2 * cardSpacing - imageSide;
    column->addWidget(
        textLabel("time-label", portaltime::now().toString("HH:mm:ss dd.MM.yyyy"), card, textWidth));
    if (face.contains("Gender")) {
        const bool male = face.value("Gender").toString() == "M";
        column->addWidget(
            textLabel("gender-label", QString("Пол: %1").arg(male ? "мужской" : "женский"), card, textWidth));
    }
    if (face.contains("Age"))
        column->addWidget(
            textLabel("age-label", QString("Возраст: %1").arg(face.value("Age").toInt(0)), card, textWidth));
    if (known) {
        for (const QJsonValue& person : face.value("Persons").toArray()) {
            const QJsonObject p = person.toObject();
            if (p.contains("Name")) {
                column->addWidget(textLabel("person-label", p.value("Name").toString(), card, textWidth));
                break;
            }
        }
    } else {
        column->addWidget(textLabel("person-label", "Неизвестный", card, textWidth));
    }
    auto* link = textLabel("browser-label", QString(), card, textWidth);
    link->setTextFormat(Qt::RichText);
    link->setText(QString("<a href=\"%1/account/analytics/faces\" style=\"color: #ffffff;\">Журнал</a>")
                      .arg(APIClient::getServerAddress().toHtmlEscaped()));
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                  | Qt::LinksAccessibleByKeyboard);
    link->setOpenExternalLinks(true);
    column->addWidget(link);
    column->addStretch();
    row->addLayout(column);
    return card;
}

void FaceRecognizer::trimCards()
{
    QLayout* layout = vaFrame->layout();
    const int limit = vaFrame->height() / cardHeight;
    while (layout->count() - 1 > limit) {
        QLayoutItem* item = layout->takeAt(layout->count() - 2);
        delete item->widget();
        delete item;
    }
}

QJsonObject FaceRecognizer::getSettingsForSave()
{
    return QJsonObject{{"FaceDetectorType", 1}};
}

void FaceRecognizer::setSettingsAfterLoad(QJsonObject) {}

// The module has nothing to mark, so nothing starts this wizard; the steps
// stay as the other detectors' wizards have them.
void FaceRecognizer::handleVideoMousePress(QMouseEvent*, int x, int y)
{
    if (!isSet(firstCorner)) {
        firstCorner = QPoint(x, y);
        setVideoMat(getVideoMat());
    } else if (!isSet(secondCorner)) {
        secondCorner = QPoint(x, y);
        cv::Mat picture = getVideoMat();
        if (!picture.empty())
            cv::rectangle(picture, cv::Point(firstCorner.x(), firstCorner.y()),
                          cv::Point(secondCorner.x(), secondCorner.y()), markColour, 2, cv::LINE_8);
        setVideoMat(picture);
        if (settingsDialog)
            settingsDialog->exec();
    }
}

void FaceRecognizer::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    if (!isSet(firstCorner) || isSet(secondCorner))
        return;
    cv::Mat picture = getVideoMat();
    if (!picture.empty())
        cv::rectangle(picture, cv::Point(firstCorner.x(), firstCorner.y()), cv::Point(x, y), markColour, 2,
                      cv::LINE_8);
    setVideoMat(picture);
}

bool FaceRecognizer::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

void FaceRecognizer::settingsDialogRejected()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void FaceRecognizer::settingsDialogAccepted()
{
    saveSettings();
}

void FaceRecognizer::settingsDialogSaveButtonClicked()
{
    if (settingsDialog)
        settingsDialog->accept();
}

void FaceRecognizer::settingsDialogCancelButtonClicked()
{
    if (settingsDialog)
        settingsDialog->reject();
}

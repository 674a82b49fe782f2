/*
 * Paints boxes round tracked faces and fills a side panel with cards for recognised ones.
 * drawEvent lets the overlay take the records due on a frame; takePanelState hands over the cards
 * gathered since, in the form showPanelState expects, and that method builds the widgets. Photos
 * are decoded on a pool thread and come back to the GUI thread by a queued call, so a card can
 * appear before its photo. setDrawSettings has to run before the first cards are shown, since it
 * makes the layout they go into.
 */
#include "facerecognizer.h"

#include <QApplication>
#include <QBoxLayout>
#include <QBuffer>
#include <QDateTime>
#include <QDialog>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QPixmap>
#include <QPointer>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <memory>

#include "apiclient.h"
#include "detectordialog.h"
#include "percentbox.h"
#include "portaltime.h"

namespace {
const cv::Scalar markColour(255, 0, 0);
constexpr int panelWidth = 250;
constexpr int panelSpacing = 10;
constexpr int cardSpacing = 10;
constexpr int imageSide = FaceRecognizer::imageSide;

bool isSet(const QPoint& p)
{
    return p.x() >= 0 && p.y() >= 0;
}

QLabel* textLabel(const QString& name, const QString& text, QWidget* parent, int width)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text keeps markup in a person's name from being read as HTML, which QLabel would
    // otherwise detect by itself.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFixedSize(width, 16);
    label->setStyleSheet(
        QString("QLabel#%1 {color: #ffffff; font-size: 11px; background-color: rgba(0, 0, 0, 0.0);}").arg(name));
    return label;
}

// The face photo: Base64 of a JPEG. The declared size is checked before
// anything is decoded, so a picture claiming a huge size costs nothing; the
// picture is decoded straight to the size of its place on the card (the
// JPEG decoder scales while it decodes), never kept at full size. Any
// thread.
QImage facePicture(const QByteArray& base64)
{
    QByteArray bytes = QByteArray::fromBase64(base64);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "JPG");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > FaceRecognizer::maxFaceImageSide
        || size.height() > FaceRecognizer::maxFaceImageSide)
        return QImage();
    // A 1920x1080 photo becomes 90x50. One of 4000x10 would get a height of 0, so expandedTo keeps
    // at least one pixel each way. Photos no wider than the fitted size are read as they are.
    const QSize fitted = size.scaled(imageSide, imageSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
    if (fitted.width() < size.width())
        reader.setScaledSize(fitted);
    return reader.read();
}
} // namespace

FaceRecognizer::FaceRecognizer()
{
    photoDecoder.setMaxThreadCount(1);
}

FaceRecognizer::~FaceRecognizer()
{
    // clear comes first so that waitForDone waits just for the photo being decoded, not for the
    // whole queue. A result already posted holds the label's guarded pointer and the picture,
    // nothing of this object.
    photoDecoder.clear();
    photoDecoder.waitForDone();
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
    // The stretch has to stay the last item of the layout: showPanelState inserts cards above it
    // and counts on it when removing old ones.
    layout->addStretch();
}

int FaceRecognizer::drawEvent(cv::Mat* frame, int y, int, int, double pts)
{
    currentPts = pts;
    return overlay.draw(frame, pts) ? y + 30 : 0;
}

std::any FaceRecognizer::takePanelState()
{
    return overlay.takeCards();
}

int FaceRecognizer::cardsThatFit() const
{
    if (!vaFrame)
        return 0;
    QWidget* parent = vaFrame->parentWidget();
    // The parent's height counts, because showPanelState stretches the panel to it. A height of
    // 1080 has room for 9 cards of 110; one below 110 has room for none.
    const int height = parent ? parent->height() : vaFrame->height();
    return std::max(height / cardHeight, 0);
}

void FaceRecognizer::showPanelState(const std::any& state)
{
    // The pointer form of any_cast gives null for a state of another type instead of throwing.
    const auto* cards = std::any_cast<QList<FaceOverlay::Card>>(&state);
    if (!vaFrame || !cards)
        return;
    auto* layout = qobject_cast<QBoxLayout*>(vaFrame->layout());
    if (!layout)
        return;
    if (QWidget* parent = vaFrame->parentWidget())
        vaFrame->setFixedSize(vaFrame->width(), parent->height());
    // Only the newest cards that fit are made; older cards go from the
    // bottom, each removal taking the last item (no walk of the layout).
    const int fit = cardsThatFit();
    // With 12 cards and room for 9, i runs from 3 to 11, so the three oldest are not built. Each
    // card goes in at index 0, which leaves the newest on top.
    for (int i = std::max(0, int(cards->size()) - fit); i < cards->size(); ++i)
        layout->insertWidget(0, makeCard(cards->at(i)));
    // count() - 1 leaves out the stretch, and the item just above it, at count() - 2, is the
    // oldest card. takeAt gives up the item without deleting its widget, so both are deleted here.
    while (layout->count() - 1 > fit) {
        QLayoutItem* item = layout->takeAt(layout->count() - 2);
        delete item->widget();
        delete item;
    }
}

void FaceRecognizer::decodePhoto(QLabel* image, const QByteArray& photo)
{
    // Decoded away from the window's thread, one photo at a time; a card
    // that went before its turn costs nothing more.
    auto wanted = std::make_shared<std::atomic<bool>>(true);
    // The flag is shared by this connection and the job, so it lives until both are done with it.
    // It is atomic because the label's thread clears it while the pool thread reads it.
    connect(image, &QObject::destroyed, [wanted] { *wanted = false; });
    QPointer<QLabel> target = image;
    photoDecoder.start([wanted, target, photo] {
        if (!*wanted)
            return;
        const QImage picture = facePicture(photo);
        // Pixmaps and widgets belong to the GUI thread, so the result is queued there through
        // qApp. The label is checked inside the call, as it may go while the photo decodes or
        // while the call waits.
        QMetaObject::invokeMethod(
            qApp,
            [target, picture] {
                if (!target)
                    return;
                if (!picture.isNull())
                    target->setPixmap(QPixmap::fromImage(picture));
                target->setProperty("photo-done", true);
            },
            Qt::QueuedConnection);
    });
}

QWidget* FaceRecognizer::makeCard(const FaceOverlay::Card& face)
{
    const bool known = face.known;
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
    if (!face.photo.isEmpty())
        decodePhoto(image, face.photo);
    else
        image->setProperty("photo-done", true);
    row->addWidget(image);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    // With the panel 250 wide and a spacing of 10, the card is 230 wide, and 250 - 20 - 20 - 90
    // leaves 120 for the text.
    const int textWidth = vaFrame->width() - 2 * spacing - 2 * cardSpacing - imageSide;
    // The time shown is when the card is built, not the record's own time.
    column->addWidget(
        textLabel("time-label", portaltime::now().toString("HH:mm:ss dd.MM.yyyy"), card, textWidth));
    if (face.hasGender)
        column->addWidget(
            textLabel("gender-label", QString("Пол: %1").arg(face.male ? "мужской" : "женский"), card, textWidth));
    if (face.hasAge)
        column->addWidget(textLabel("age-label", QString("Возраст: %1").arg(face.age), card, textWidth));
    if (known) {
        // A known face without a name gets no name line; the "unknown" text is kept for faces
        // without "Persons".
        if (face.hasName)
            column->addWidget(textLabel("person-label", face.name, card, textWidth));
    } else {
        column->addWidget(textLabel("person-label", "Неизвестный", card, textWidth));
    }
    auto* link = textLabel("browser-label", QString(), card, textWidth);
    // Only this label switches to rich text, which its link needs. The server address is escaped
    // because it goes inside an HTML attribute.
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
    // settingsDialog stays null in this class, so the check makes the call do nothing; the cancel
    // slot below works the same way.
    if (settingsDialog)
        settingsDialog->accept();
}

void FaceRecognizer::settingsDialogCancelButtonClicked()
{
    if (settingsDialog)
        settingsDialog->reject();
}

/*
 * Shows how full each shelf zone is and lets the user draw the zones. On the display side,
 * setDrawSettings builds one card per configured zone, drawEvent lets the overlay take its next
 * record and outline zones, and takePanelState hands the resulting counts to showPanelState, which
 * finds the cards by zone ID. The wizard starts with a menu for adding, editing or deleting a
 * zone. Drawing then runs in fixed order: outline corners, a right click, two corners of one
 * product, a name. getSettingsForSave merges the result into the settings the wizard was started
 * with.
 */
#include "productdetection.h"

#include <QDebug>
#include <QDialog>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int panelWidth = 300;
constexpr int panelSpacing = 10;
constexpr int cardSpacing = 10;
constexpr int cardHeight = 100;
constexpr int barHeight = 20;
const char* const barColour = "#cccccc";
// Marks on the wizard picture (blue, green, red order): blue.
const cv::Scalar wizardColour(255, 0, 0);

QPixmap greyBlock(int width, int height)
{
    // No area gives a null pixmap, which clears the label it is set on; a full zone relies on this
    // to show its whole colour bar.
    if (width <= 0 || height <= 0)
        return QPixmap();
    QPixmap block(width, height);
    block.fill(QColor(barColour));
    return block;
}

} // namespace

ProductDetection::ProductDetection()
{
    settingsDialog = new QDialog;
    settingsDialog->setFixedSize(200, 100);
    connect(settingsDialog, &QDialog::rejected, this, &ProductDetection::settingsDialogRejected);
}

ProductDetection::~ProductDetection()
{
    // The pointer is null once the wizard has been stopped, and deleting null does nothing.
    delete settingsDialog;
}

QString ProductDetection::cardStyle(bool alarm)
{
    // The selector names the card itself, so the border is not passed on to the labels inside it.
    return QString("QWidget#zone-item {border: 4px solid %1; background-color: rgba(0, 0, 0, 0.0);}")
        .arg(alarm ? "#ff0000" : "#666666");
}

// ---------------------------------------------------------------- panel

void ProductDetection::setDrawSettings(QWidget* parent)
{
    OverlayDetector::setDrawSettings(parent);
    // Without configured zones no cards are built; findCard copes with a missing layout and
    // showPanelState then changes nothing.
    if (!moduleSettings.contains("Zones"))
        return;
    vaFrame->setFixedSize(panelWidth, 0);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(panelSpacing);

    // A card is 300 - 20 = 280 wide, and its title and bar are 280 - 20 = 260.
    const int cardWidth = panelWidth - 2 * panelSpacing;
    const int innerWidth = cardWidth - 2 * cardSpacing;
    int cardsHeight = 0;
    for (const QJsonValue& value : moduleSettings.value("Zones").toArray()) {
        const QJsonObject zone = value.toObject();
        if (!zone.contains("ID") || !zone.contains("Name"))
            continue;
        auto* card = new QWidget(vaFrame);
        card->setObjectName("zone-item");
        // findCard looks cards up by this property. If two zones share an ID, only the first card
        // is updated.
        card->setProperty("id", zone.value("ID").toInt());
        card->setAttribute(Qt::WA_StyledBackground, true);
        card->setStyleSheet(cardStyle(false));
        card->setFixedSize(cardWidth, cardHeight);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setSpacing(cardSpacing);

        auto* title = new QLabel(card);
        title->setObjectName("title-label");
        // The name comes from the settings, so it is shown as plain text and never read as markup.
        title->setTextFormat(Qt::PlainText);
        title->setFixedSize(innerWidth, 24);
        title->setStyleSheet("QLabel {font-family: Arial; font-weight: normal; font-size: 20px; color: #ffffff; "
                             "background-color: rgba(0, 0, 0, 0.0);}");
        title->setText(zone.value("Name").toString());

        auto* count = new QLabel(card);
        count->setObjectName("count-label");
        count->setTextFormat(Qt::PlainText);
        count->setStyleSheet("QLabel {font-size: 14px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}");

        auto* bar = new QLabel(card);
        bar->setObjectName("image-label");
        bar->setFixedSize(innerWidth, barHeight);
        // The label's background is the colour scale and its pixmap a grey cover. Aligned right,
        // the cover hides the empty share and leaves the filled share visible on the left.
        bar->setAlignment(Qt::AlignRight);
        bar->setStyleSheet("border: 2px solid #ffffff; background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, "
                           "stop: 0.0 #ff0000, stop: 0.5 #ffff00, stop: 1.0 #00ff00);");
        // The bar starts fully covered until counts arrive. The 4 pixels are the 2-pixel border on
        // both sides, which leaves 256 x 16.
        bar->setPixmap(greyBlock(bar->width() - 4, bar->height() - 4));

        cardLayout->addWidget(title);
        cardLayout->addWidget(count);
        cardLayout->addWidget(bar);
        layout->addWidget(card);
        cardsHeight += card->height();
    }
    // Each card adds 100 to the fixed 20, so three cards give a height of 320.
    vaFrame->setFixedSize(panelWidth, cardsHeight + 2 * panelSpacing);
}

QWidget* ProductDetection::findCard(int id) const
{
    QLayout* layout = vaFrame ? vaFrame->layout() : nullptr;
    for (int i = 0; layout && i < layout->count(); ++i) {
        QWidget* widget = layout->itemAt(i)->widget();
        // A widget without the property reads as 0, so only IDs above 0 can be looked up reliably;
        // showPanelState passes no others.
        if (widget && widget->property("id").toInt() == id)
            return widget;
    }
    return nullptr;
}

std::any ProductDetection::takePanelState()
{
    // Taking the counts empties them in the overlay. With nothing new the state holds an empty
    // list, and the cards keep what they show.
    return overlay.takeCounts();
}

void ProductDetection::showPanelState(const std::any& state)
{
    const auto* shown = std::any_cast<std::vector<ProductOverlay::Counts>>(&state);
    if (!shown)
        return;
    for (const ProductOverlay::Counts& zone : *shown) {
        if (zone.id <= 0)
            continue;
        QWidget* card = findCard(zone.id);
        if (!card)
            continue;
        // The border follows each state, so a zone that is refilled turns grey again.
        card->setStyleSheet(cardStyle(zone.percentage <= ProductOverlay::alarmPercentage));
        if (auto* count = card->findChild<QLabel*>("count-label")) {
            // A zone with 8 of 20 products reads "40% (8 / 20)". The 'g' format writes counts of a
            // million and more with an exponent.
            const QString text = QString("%1% (%2 / %3)")
                                     .arg(zone.percentage)
                                     .arg(double(zone.presentCount), 0, 'g', 6)
                                     .arg(double(zone.fullCount), 0, 'g', 6);
            // Comparing first keeps the log to real changes instead of one line per refresh.
            if (count->text() != text) {
                qDebug() << "shelf zone" << zone.id << "percentage=" << zone.percentage;
                count->setText(text);
            }
        }
        if (auto* bar = card->findChild<QLabel*>("image-label")) {
            const int full = bar->width() - 4;
            // At 75 percent the cover is 256 * 25 / 100 = 64 pixels wide. More than 100 percent
            // gives a negative width, which is clamped to 0, so the bar is fully coloured.
            const double grey = std::trunc(double(full) * (100.0 - zone.percentage) / 100.0);
            bar->setPixmap(greyBlock(int(std::clamp(grey, 0.0, double(full))), bar->height() - 4));
        }
    }
}

// ---------------------------------------------------------------- video

int ProductDetection::drawEvent(cv::Mat* frame, int, int, int, double pts)
{
    currentPts = pts;
    overlay.draw(frame);
    return 0;
}

// ---------------------------------------------------------------- settings wizard

void ProductDetection::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    OverlayDetector::startSettingsWizard(id, label, settingsJson);
    // What the last run left behind is cleared here. The negative corners mean "not clicked yet"
    // to the mouse handlers.
    productSizeMode = false;
    editedZoneId = -1;
    productSizeStart = cv::Point(-1, -1);
    productSizeEnd = cv::Point(-1, -1);
    zonePoints.clear();
    wizardSettings = QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(settingsJson.toUtf8());
    // Text that is not a JSON object leaves the settings empty, and the menu then offers only to
    // add a zone.
    if (document.isObject())
        wizardSettings = document.object();

    QMap<int, QString> menu;
    int maxId = 0;
    for (const QJsonValue& value : wizardSettings.value("Zones").toArray()) {
        const QJsonObject zone = value.toObject();
        if (!zone.contains("ID") || !zone.contains("Name"))
            continue;
        const int zoneId = zone.value("ID").toInt();
        menu[zoneId] = zone.value("Name").toString();
        maxId = std::max(maxId, zoneId);
    }
    // The entry for adding uses the next ID after the highest, so it cannot collide with a zone:
    // IDs 1 and 4 give 5, and no zones give 1. Gaps are not reused.
    menu[maxId + 1] = "Добавить";

    const int choice = showMessageBox("Выберите действие:", &menu);
    // Only the entry for adding lies above maxId, and its key becomes the ID of the new zone.
    if (choice > maxId) {
        editedZoneId = choice;
        wizardStarted = true;
        return;
    }
    if (choice < 1) {
        cancelWizard();
        return;
    }
    editedZoneId = choice;
    wizardStarted = true;
    QMap<int, QString> actions{{1, "Редактировать"}, {2, "Удалить"}};
    const int action = showMessageBox("Выберите действие:", &actions);
    // Editing means drawing again: the old corners are not loaded, and the new zone replaces the
    // stored one under the same ID.
    if (action == 1)
        return;
    if (action == 2) {
        QJsonArray kept;
        for (const QJsonValue& value : wizardSettings.value("Zones").toArray()) {
            if (value.toObject().value("ID").toInt() != editedZoneId)
                kept.append(value);
        }
        wizardSettings["Zones"] = kept;
        // Zero tells getSettingsForSave that no zone was drawn. With the old ID it would add the
        // deleted zone again, without corners.
        editedZoneId = 0;
        saveSettings();
        return;
    }
    cancelWizard();
}

void ProductDetection::cancelWizard()
{
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void ProductDetection::stopSettingsWizard()
{
    OverlayDetector::stopSettingsWizard();
    productSizeMode = false;
    delete settingsDialog;
    // A later stop or the destructor then finds null and does not delete the dialog a second time.
    settingsDialog = nullptr;
}

void ProductDetection::drawPoints(cv::Mat& picture) const
{
    // The line is left open while corners are still being added: four corners give four circles
    // and three lines.
    for (size_t i = 0; i < zonePoints.size(); ++i) {
        cv::circle(picture, zonePoints[i], 4, wizardColour, 2, cv::LINE_8);
        if (i > 0)
            cv::line(picture, zonePoints[i - 1], zonePoints[i], wizardColour, 2, cv::LINE_8);
    }
}

void ProductDetection::drawPolygon(cv::Mat& picture, int thickness) const
{
    if (zonePoints.empty())
        return;
    const std::vector<std::vector<cv::Point>> polygons{zonePoints};
    // The outline is closed here by joining the last corner to the first, so the user need not
    // click the first one again.
    cv::polylines(picture, polygons, true, wizardColour, thickness, cv::LINE_8, 0);
}

void ProductDetection::handleVideoMousePress(QMouseEvent* event, int x, int y)
{
    if (!productSizeMode) {
        // The right button ends the outline and adds no corner; any other button adds one.
        if (event && event->button() == Qt::RightButton) {
            // The mode changes before the message box opens, so mouse moves handled from now on no
            // longer extend the outline.
            productSizeMode = true;
            cv::Mat picture = getVideoMat();
            drawPolygon(picture, 3);
            setVideoMat(picture);
            QMap<int, QString> buttons{{1, "Продолжить"}};
            const int answer = showMessageBox(
                "C помощью нажатий левой кнопки мыши выделите область, которую занимает один товар.", &buttons);
            if (answer != 1)
                cancelWizard();
            return;
        }
        zonePoints.emplace_back(x, y);
        cv::Mat picture = getVideoMat();
        drawPoints(picture);
        setVideoMat(picture);
        return;
    }

    cv::Mat picture = getVideoMat();
    drawPolygon(picture, 2);
    // The first press in this mode sets one corner of the product, and the second sets the other
    // and leads on to the name.
    if (productSizeStart.x < 0 || productSizeStart.y < 0) {
        productSizeStart = cv::Point(x, y);
        cv::circle(picture, productSizeStart, 4, wizardColour, 2, cv::LINE_8);
        setVideoMat(picture);
        return;
    }
    // Once both corners are set further presses are ignored, so the name is asked for only once.
    if (productSizeEnd.x >= 0 && productSizeEnd.y >= 0)
        return;
    productSizeEnd = cv::Point(x, y);
    cv::rectangle(picture, productSizeStart, productSizeEnd, wizardColour, 2, cv::LINE_8);
    setVideoMat(picture);

    QWidget* owner = videoLabel ? videoLabel->parentWidget() : nullptr;
    // The input dialog is a child of this widget and takes its style from it, hence the rule is
    // set on the owner.
    if (owner)
        owner->setStyleSheet("QInputDialog {background-color: #ffffff;} QInputDialog QWidget {background-color: #ffffff;}");
    bool ok = false;
    const QString name = QInputDialog::getText(owner, QString(), "Название", QLineEdit::Normal, QString(), &ok);
    if (ok && !name.isEmpty()) {
        // getSettingsForSave reads the name from this field, so it is set before saving. A
        // cancelled or empty name ends the wizard without saving.
        zoneName = name;
        saveSettings();
    } else {
        cancelWizard();
    }
}

void ProductDetection::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    if (productSizeMode) {
        cv::Mat picture = getVideoMat();
        drawPolygon(picture, 3);
        // The rectangle follows the mouse only after the first corner is set; before that just the
        // outline is shown.
        if (productSizeStart.x >= 0 && productSizeStart.y >= 0)
            cv::rectangle(picture, productSizeStart, cv::Point(x, y), wizardColour, 2, cv::LINE_8);
        setVideoMat(picture);
        return;
    }
    if (zonePoints.empty())
        return;
    cv::Mat picture = getVideoMat();
    drawPoints(picture);
    // This line previews the next side, from the last corner to the mouse, and is not stored.
    cv::line(picture, zonePoints.back(), cv::Point(x, y), wizardColour, 2, cv::LINE_8);
    setVideoMat(picture);
}

QJsonObject ProductDetection::getSettingsForSave()
{
    // Starting from the loaded settings keeps the keys the wizard does not handle, and the other
    // zones.
    QJsonObject settings = wizardSettings;
    const QSize picture = wizardPictureSize();
    // A picture without size counts as 1 pixel, which avoids a division by zero.
    const double width = picture.width() > 0 ? picture.width() : 1;
    const double height = picture.height() > 0 ? picture.height() : 1;
    // Percentages are cut to whole numbers: 400 of 1920 pixels is 20.83 and is stored as 20.
    const auto percent = [](double pixels, double size) { return int(std::trunc(pixels / size * 100.0)); };

    QJsonArray zones = settings.value("Zones").toArray();
    // On a 1920 x 1080 picture a corner at (480, 270) is stored as [25, 25]. Product corners at
    // (960, 540) and (480, 270) give a size of [25, 25], whichever was clicked first.
    if (editedZoneId > 0) {
        QJsonArray coordinates;
        for (const cv::Point& p : zonePoints)
            coordinates.append(QJsonArray{percent(p.x, width), percent(p.y, height)});
        const QJsonObject zone{
            {"ID", editedZoneId},
            {"Name", zoneName},
            {"Coordinates", coordinates},
            {"ProductSize", QJsonArray{percent(std::abs(productSizeStart.x - productSizeEnd.x), width),
                                       percent(std::abs(productSizeStart.y - productSizeEnd.y), height)}}};
        bool replaced = false;
        // An edited zone keeps its place in the list; a new one goes to the end.
        for (int i = 0; i < zones.size() && !replaced; ++i) {
            if (zones.at(i).toObject().value("ID").toInt() == editedZoneId) {
                zones[i] = zone;
                replaced = true;
            }
        }
        if (!replaced)
            zones.append(zone);
    }
    for (const QJsonValue& value : zones)
        qDebug().noquote() << value.toObject().value("Name").toString();
    settings["Zones"] = zones;
    // These defaults are added only where a key is missing, so values already configured are kept.
    if (!settings.contains("AverageBy"))
        settings["AverageBy"] = 15;
    if (!settings.contains("Threshold"))
        settings["Threshold"] = 55;
    if (!settings.contains("BackgroundPath"))
        settings["BackgroundPath"] = QString("/var/lib/cctv/products/%1.jpg").arg(cameraId);
    return settings;
}

void ProductDetection::settingsDialogRejected()
{
    cancelWizard();
}

void ProductDetection::applyButtonClicked()
{
    saveSettings();
}

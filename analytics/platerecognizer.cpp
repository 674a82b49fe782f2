/*
 * Shows plate results in two places: boxes on the video frame and number cards in a side panel.
 * drawEvent lets the overlay move to its next record, takePanelState collects the numbers gathered
 * since the last call, and showPanelState turns them into cards once setDrawSettings has laid the
 * panel out. The rest is the settings wizard: two presses mark the search area, then a dialog asks
 * for the frame rate. Accepting the dialog saves the settings, with the area in percent of the
 * picture; rejecting it ends the wizard with an empty result.
 */
#include "platerecognizer.h"

#include <QBoxLayout>
#include <QDebug>
#include <QDialog>
#include <QIntValidator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "detectordialog.h"
#include "percentbox.h"

namespace {
const cv::Scalar markColour(255, 0, 0);
const cv::Scalar storedAreaColour(0, 255, 0);
constexpr int panelWidth = 150;
// Together with cardHeight this makes up cardPitch (40 + 10 = 50), so a change here needs the same
// change there, or the number of cards that fit is miscounted.
constexpr int panelSpacing = 10;

// Qt's integer validator lets a number beyond its top be typed as an
// unfinished entry ("9" with a top of 6); this one refuses it, so that the
// edit never holds more than the module may be asked for.
class FrequencyValidator : public QIntValidator
{
public:
    FrequencyValidator(int top, QObject* parent) : QIntValidator(0, top, parent) {}
    State validate(QString& input, int& pos) const override
    {
        const State state = QIntValidator::validate(input, pos);
        bool ok = false;
        const int value = input.toInt(&ok);
        // With a top of 6, "9" comes from the base as unfinished, reads as 9 and is refused. Empty
        // text does not convert, so it stays unfinished and the field can still be cleared.
        if (state == Intermediate && ok && (value > top() || value < bottom()))
            return Invalid;
        return state;
    }
};

int percentOf(int length, int whole)
{
    // The division is done in double and the result cut, not rounded: 333 of 1000 gives 33. A
    // picture without size gives 0 instead of a division by zero.
    return whole > 0 ? int(double(length) / whole * 100) : 0;
}
} // namespace

PlateRecognizer::PlateRecognizer()
{
    // The dialog has no parent, so the destructor deletes it. The other methods check the pointer
    // before they use it.
    settingsDialog = new QDialog;
    auto* layout = new QVBoxLayout(settingsDialog);
    auto* caption =
        new QLabel("Максимальное количество кадров, обрабатываемых в секунду (0 - все кадры):", settingsDialog);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    auto* editRow = new QHBoxLayout;
    auto* freq = new QLineEdit(settingsDialog);
    // The edit is kept in no field: three methods find it by this name, so a new name must be set
    // in all of them.
    freq->setObjectName("max-freq-edit");
    editRow->addWidget(freq);
    layout->addLayout(editRow);
    auto* buttons = new QHBoxLayout;
    auto* save = new QPushButton("Сохранить", settingsDialog);
    auto* cancel = new QPushButton("Отмена", settingsDialog);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(save, &QPushButton::clicked, this, &PlateRecognizer::settingsDialogSaveButtonClicked);
    connect(cancel, &QPushButton::clicked, this, &PlateRecognizer::settingsDialogCancelButtonClicked);
    // The buttons only accept or reject the dialog, and the work hangs on these two signals.
    // Closing the dialog with Escape therefore ends the wizard just as the cancel button does.
    connect(settingsDialog, &QDialog::accepted, this, &PlateRecognizer::settingsDialogAccepted);
    connect(settingsDialog, &QDialog::rejected, this, &PlateRecognizer::settingsDialogRejected);
}

PlateRecognizer::~PlateRecognizer()
{
    delete settingsDialog;
}

QString PlateRecognizer::displayNumber(const QString& number)
{
    // All four parts are filled in by one call, so a percent sign inside a number is not taken for
    // a marker. "A123" gives "A 123" followed by blanks.
    return QString("%1 %2 %3 %4").arg(number.mid(0, 1), number.mid(1, 3), number.mid(4, 2), number.mid(6));
}

void PlateRecognizer::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    vaFrame->setFixedWidth(panelWidth);
    vaFrame->show();
    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(panelSpacing);
    // The stretch pushes the cards to the top and stays the last item of the layout.
    // showPanelState and addCard count on it: the number of cards is count() - 1.
    layout->addStretch();
}

int PlateRecognizer::drawEvent(cv::Mat* frame, int y, int, int, double pts)
{
    currentPts = pts;
    return overlay.draw(frame) ? y + 30 : 0;
}

std::any PlateRecognizer::takePanelState()
{
    bool changed = false;
    QStringList numbers = overlay.takeNumbers(&changed);
    // An empty std::any means nothing changed; it is not the same as a change with an empty list.
    return changed ? std::any(numbers) : std::any();
}

void PlateRecognizer::showPanelState(const std::any& state)
{
    // The pointer form of any_cast gives null for an empty state or another type instead of
    // throwing.
    const auto* numbers = std::any_cast<QStringList>(&state);
    if (!vaFrame || !numbers)
        return;
    auto* layout = qobject_cast<QBoxLayout*>(vaFrame->layout());
    if (!layout)
        return;
    // The panel takes its parent's height before the limit is worked out, so the limit fits the
    // present window size.
    if (!numbers->isEmpty()) {
        if (QWidget* parent = vaFrame->parentWidget())
            vaFrame->setFixedSize(vaFrame->width(), parent->height());
    }
    // Only the newest numbers that fit become cards; older cards go from
    // the bottom, each removal taking the last item.
    const int limit = vaFrame->height() / cardPitch;
    // A height of 480 gives a limit of 9, so of 12 numbers the loop starts at index 3. It runs
    // from oldest to newest because each card goes on top.
    for (int i = std::max(0, int(numbers->size()) - limit); i < numbers->size(); ++i)
        addCard(layout, numbers->at(i));
    // Ten cards and the stretch make 11 items; with a limit of 9 the item at index 9, the oldest
    // card, goes. takeAt only detaches the item, so the widget and the item are both deleted here.
    while (layout->count() - 1 > limit) {
        QLayoutItem* item = layout->takeAt(layout->count() - 2);
        delete item->widget();
        delete item;
    }
}

void PlateRecognizer::addCard(QBoxLayout* layout, const QString& number)
{
    // Only the newest card counts: the same number again in a row adds none.
    if (layout->count() > 1) {
        // With more than one item in the layout, index 0 is a card and not the stretch.
        QWidget* top = layout->itemAt(0)->widget();
        if (top && top->property("number").toString() == number)
            return;
    }
    auto* card = new QWidget(vaFrame);
    // The number is kept as received, since the label holds it with spaces added and could not be
    // compared directly.
    card->setProperty("number", number);
    card->setObjectName("item-widget");
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet("QWidget#item-widget {border: 1px solid #666666; background-color: rgba(0, 0, 0, 0.0);}");
    card->setFixedSize(vaFrame->width() - 2 * layout->spacing(), cardHeight);
    auto* label = new QLabel(card);
    label->setObjectName("number-label");
    label->setFixedSize(card->size());
    label->setStyleSheet("QLabel#number-label {color: #ffffff; font-size: 18px; background-color: rgba(0, 0, 0, 0.0);}");
    label->setAlignment(Qt::AlignCenter);
    // Plain text keeps characters such as "<" in a number from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(displayNumber(number));
    layout->insertWidget(0, card);
}

// ---------------------------------------------------------------- settings wizard

void PlateRecognizer::startSettingsWizard(int id, QLabel* label, QString settingsJson)
{
    PanelDetector::startSettingsWizard(id, label, settingsJson);
    // Negative coordinates mean "not clicked yet". Without this reset the corners of the last run
    // would count as set and presses would be ignored.
    firstCorner = secondCorner = QPoint(-1, -1);
    if (auto* freq = settingsDialog ? settingsDialog->findChild<QLineEdit*>("max-freq-edit") : nullptr) {
        // The edit starts with the highest rate allowed. A validator is added only if there is
        // such a limit and the edit has none yet, so repeated runs do not pile them up.
        freq->setText(QString::number(getMaxFreq()));
        if (getMaxFreq() > 0 && !freq->validator())
            freq->setValidator(new FrequencyValidator(getMaxFreq(), this));
    }
    QMap<int, QString> buttons{{1, "Продолжить"}};
    QPointer<PlateRecognizer> self = this;
    const int answer =
        showMessageBox("C помощью нажатий левой кнопки мыши укажите область поиска и распознавания номеров", &buttons);
    // The pointer is null if this object was destroyed while the message box was open; no member
    // may be touched then.
    if (!self)
        return;
    if (answer == 1) {
        wizardStarted = true;
        return;
    }
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void PlateRecognizer::stopSettingsWizard()
{
    PanelDetector::stopSettingsWizard();
    releaseSettingsDialog(settingsDialog);
}

void PlateRecognizer::showArea(const QPoint& to)
{
    cv::Mat picture = getVideoMat();
    if (!picture.empty())
        cv::rectangle(picture, cv::Point(firstCorner.x(), firstCorner.y()), cv::Point(to.x(), to.y()), markColour,
                      2, cv::LINE_8);
    setVideoMat(picture);
}

void PlateRecognizer::handleVideoMousePress(QMouseEvent*, int x, int y)
{
    // The first press sets one corner, the second the other, and later presses do nothing. The
    // final rectangle is drawn before exec(), which returns only when the dialog is closed.
    if (!isSet(firstCorner)) {
        firstCorner = QPoint(x, y);
        setVideoMat(getVideoMat());
    } else if (!isSet(secondCorner)) {
        secondCorner = QPoint(x, y);
        showArea(secondCorner);
        if (settingsDialog)
            settingsDialog->exec();
    }
}

void PlateRecognizer::handleVideoMouseMove(QMouseEvent*, int x, int y)
{
    if (isSet(firstCorner) && !isSet(secondCorner))
        showArea(QPoint(x, y));
}

bool PlateRecognizer::beforeResizeOnVideoMouseWheel(QWheelEvent*, cv::Mat&)
{
    return false;
}

QJsonObject PlateRecognizer::getSettingsForSave()
{
    const QSize size = wizardPixmap.size();
    // The corners may be clicked in any order. Presses at (480, 270) and (160, 90) on a 640 x 360
    // picture give x 25, y 25, width 50 and height 50.
    const int left = qMin(firstCorner.x(), secondCorner.x());
    const int top = qMin(firstCorner.y(), secondCorner.y());
    QJsonObject settings{
        {"ROI.x", percentOf(left, size.width())},
        {"ROI.y", percentOf(top, size.height())},
        {"ROI.width", percentOf(std::abs(secondCorner.x() - firstCorner.x()), size.width())},
        {"ROI.height", percentOf(std::abs(secondCorner.y() - firstCorner.y()), size.height())},
    };
    qDebug().nospace() << "ROI.x1=" << firstCorner.x() << ", ROI.y1=" << firstCorner.y();
    qDebug().nospace() << "ROI.x2=" << secondCorner.x() << ", ROI.y2=" << secondCorner.y();
    qDebug().nospace() << "ROI.x=" << left << ", ROI.y=" << top;
    if (auto* freq = settingsDialog ? settingsDialog->findChild<QLineEdit*>("max-freq-edit") : nullptr) {
        bool ok = false;
        const int value = freq->text().toInt(&ok);
        // Empty or unreadable text is stored as 0, which the dialog's caption describes as all
        // frames.
        settings["Freq"] = ok ? value : 0;
    }
    return settings;
}

void PlateRecognizer::setSettingsAfterLoad(QJsonObject settings)
{
    qDebug().noquote() << QJsonDocument(settings).toJson(QJsonDocument::Compact);
    const bool hasArea = settings.contains("ROI.x") && settings.contains("ROI.y") && settings.contains("ROI.width")
                         && settings.contains("ROI.height");
    if (hasArea && !wizardPixmap.isNull()) {
        cv::Mat picture = getVideoMat();
        if (!picture.empty()) {
            const double x = settings.value("ROI.x").toDouble(0), y = settings.value("ROI.y").toDouble(0);
            const double w = settings.value("ROI.width").toDouble(0), h = settings.value("ROI.height").toDouble(0);
            const cv::Point from(percentbox::toPixels(x, picture.cols), percentbox::toPixels(y, picture.rows));
            // The far corner is converted from the sum of position and size, so x 25 and width 50
            // are converted as 75 in one step.
            const cv::Point to(percentbox::toPixels(x + w, picture.cols), percentbox::toPixels(y + h, picture.rows));
            cv::rectangle(picture, from, to, storedAreaColour, 2, cv::LINE_8);
        }
        setVideoMat(picture);
    }
    if (auto* freq = settingsDialog ? settingsDialog->findChild<QLineEdit*>("max-freq-edit") : nullptr)
        freq->setText(QString::number(settings.value("Freq").toInt(0)));
}

void PlateRecognizer::settingsDialogAccepted()
{
    saveSettings();
}

void PlateRecognizer::settingsDialogRejected()
{
    // The wizard is stopped before the signal goes out, so receivers find it already ended.
    stopSettingsWizard();
    emit settingsWizardFinished(QString());
}

void PlateRecognizer::settingsDialogSaveButtonClicked()
{
    if (settingsDialog)
        settingsDialog->accept();
}

void PlateRecognizer::settingsDialogCancelButtonClicked()
{
    if (settingsDialog)
        settingsDialog->reject();
}

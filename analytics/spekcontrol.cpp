/*
 * Turns queued process records into one set of values and shows them in a text panel. drawEvent
 * folds the records into `values` without touching a widget, takePanelState copies them out
 * together with the archive flag, and showPanelState alone applies such a copy to the frame and
 * labels. setDrawSettings has to run first, since it creates the labels that showPanelState fills.
 */
#include "spekcontrol.h"

#include <QDebug>
#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>


namespace {

// A share (fraction of 1) in whole percent, truncated.
int percentOf(const QJsonValue& share)
{
    // A value that is no number counts as 0. The product can overflow to infinity, which becomes 0
    // too; the clamp keeps the conversion to int defined, as a double outside the range of int has
    // no defined result. Truncation shows in 0.29: times 100 it is 28.999999999999996, so 28.
    const double value = share.toDouble(0) * 100.0;
    if (!std::isfinite(value))
        return 0;
    return int(std::trunc(qBound(-1.0e6, value, 1.0e6)));
}

QString field(int value)
{
    // Pads on the left to three characters, so 7 becomes two spaces and "7"; a longer number is
    // not cut.
    return QString("%1").arg(value, 3);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // The object name is also the style selector, which confines the style to this one label.
    label->setStyleSheet(QString("QLabel#%1 {font-size: 26px; color: #ffffff; background-color: rgba(0, 0, 0, 0.0);}")
                             .arg(name));
    label->setText(text);
    return label;
}

} // namespace

void SpekControl::setDrawSettings(QWidget* parent)
{
    PanelDetector::setDrawSettings(parent);
    vaFrame->setFixedSize(270, 320);
    panelParent = parent;
    if (parent)
        qDebug() << "SpekControl: parent geometry" << parent->geometry();
    vaFrame->show();

    auto* layout = new QVBoxLayout(vaFrame);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);
    // Plain text keeps the line breaks and runs of spaces that statusText and dataText align their
    // columns with.
    statusLabel = makeLabel(vaFrame, "AverageSpekStatus-label", QString());
    statusLabel->setTextFormat(Qt::PlainText);
    dataLabel = makeLabel(vaFrame, "SpekEventsData-label", QString());
    dataLabel->setTextFormat(Qt::PlainText);
    editLabel = makeLabel(vaFrame, "editSpek-label", "<a href=\"#\"><span style=\"color:white;\">Не согласен</a>");
    layout->addWidget(statusLabel);
    layout->addWidget(dataLabel);
    layout->addWidget(editLabel);
    connect(editLabel, &QLabel::linkActivated, this, &VideoAnalyticsDetector::editLabelClicked);
}

void SpekControl::setEvent(QJsonObject event)
{
    PanelDetector::setEvent(QJsonObject(event));
}

int SpekControl::drawEvent(cv::Mat*, int, int, int, double pts)
{
    currentPts = pts;
    // Without records the values from earlier calls stay and go on being shown.
    if (events.isEmpty())
        return 0;
    // The records stay queued; the newest one carrying a key wins.
    QJsonArray status;
    // The flags tell a missing key from a real 0: a key in none of the queued records leaves its
    // old value alone. With Feed1 = 5, then Feed2 = 7, then Feed1 = 6 queued, feed1 ends as 6,
    // feed2 as 7 and the temperature is unchanged.
    bool hasStatus = false;
    int f1 = 0, f2 = 0, t = 0;
    bool hasF1 = false, hasF2 = false, hasT = false;
    for (const QJsonObject& record : events) {
        if (record.contains("Events")) {
            // Each step yields an empty value when the expected shape is missing, so a record with
            // a malformed "Events" still replaces the status, with an empty array.
            status = record.value("Events").toArray().at(0).toObject().value("AverageSpekStatus").toArray();
            hasStatus = true;
        }
        if (record.contains("Feed1")) {
            f1 = record.value("Feed1").toInt(0);
            hasF1 = true;
        }
        if (record.contains("Feed2")) {
            f2 = record.value("Feed2").toInt(0);
            hasF2 = true;
        }
        if (record.contains("Temperature")) {
            t = record.value("Temperature").toInt(0);
            hasT = true;
        }
    }
    if (hasStatus)
        values.spekStatus = status;
    if (hasF1)
        values.feed1 = f1;
    if (hasF2)
        values.feed2 = f2;
    if (hasT)
        values.temperature = t;
    return 0;
}

// Compares the truncated percentages: 20, 50, 30 gives green, while shares of 0.404 and 0.401 both
// arrive as 40 and tie, giving black.
QString SpekControl::panelStyle(int weak, int normal, int strong)
{
    const char* colour = "0, 0, 0";
    if (strong > normal && strong > weak)
        colour = "255, 0, 0";
    else if (normal > weak && normal > strong)
        colour = "0, 255, 0";
    else if (weak > normal && weak > strong)
        colour = "0, 0, 255";
    return QString("QFrame#va-frame {border-radius: 5px; background-color: rgba(%1, 0.5);}").arg(colour);
}

QString SpekControl::statusText(int weak, int normal, int strong)
{
    return "Состояние спека:\n  Слабый:       " + field(weak) + "%\n  Норм.:          " + field(normal) +
           "%\n  Крепкий:      " + field(strong) + "%";
}

QString SpekControl::dataText(int temperature, int feed1, int feed2)
{
    return "Температура:  " + field(temperature) + "\nПитатель 1:     " + field(feed1) + "\nПитатель 2:     " +
           field(feed2);
}

std::any SpekControl::takePanelState()
{
    Values state = values;
    // Read at the hand-over, so the flag belongs to this copy and `values` itself is not changed.
    state.archive = isArchive();
    return state;
}

void SpekControl::showPanelState(const std::any& any)
{
    // The pointer form of any_cast gives null for a state of another type instead of throwing.
    const auto* state = std::any_cast<Values>(&any);
    if (!vaFrame || !state)
        return;
    if (state->archive) {
        vaFrame->hide();
        return;
    }
    // Worked out anew on each call, so the panel follows a resized parent: with a height of 1080
    // and a panel of 320 its top is at 730.
    if (panelParent)
        vaFrame->move(0, panelParent->height() - vaFrame->height() - 30);
    vaFrame->show();

    // An index past the end reads as undefined and so as 0; before the first status all three
    // shares are 0 and the panel is black.
    const int weak = percentOf(state->spekStatus.at(0));
    const int normal = percentOf(state->spekStatus.at(1));
    const int strong = percentOf(state->spekStatus.at(2));
    vaFrame->setStyleSheet(panelStyle(weak, normal, strong));
    vaFrame->setFixedSize(vaFrame->size());
    statusLabel->setText(statusText(weak, normal, strong));
    dataLabel->setText(dataText(state->temperature, state->feed1, state->feed2));
}

/*
 * Offers the cameras and a period to choose from, and turns a chosen entry back into camera ids.
 * choices writes each entry's selection as a short text, fillChoices stores it as the item's data,
 * and select later reads it against the camera list it is given. Both directions group the cameras
 * with Helper::parseCameras, so their numbering agrees. buildDialog only assembles the widgets and
 * connects nothing; they can be found by object name.
 */
#include "eventsfilter.h"

#include "helper.h"
#include "portaltime.h"

#include <QComboBox>
#include <QDate>
#include <QDateTimeEdit>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMap>
#include <QPushButton>
#include <QVBoxLayout>

namespace eventsfilter {

namespace {

QString nameAt(const CameraList& cameras, int index)
{
    return cameras.at(index).value("Name").toString();
}

QDateTimeEdit* periodEdit(QDialog* dialog, QVBoxLayout* layout, const QString& label, const QString& name,
                          const QTime& time)
{
    auto* row = new QHBoxLayout();
    // The caption has no parent until addLayout below hands the row and its widgets to the
    // dialog's layout.
    auto* caption = new QLabel(label);
    row->addWidget(caption);
    // The portal's day: the period is read on the portal's wall clock. The
    // editor holds the reading as it is, so no zone of this machine may
    // refuse or move a time of day (a day that begins in a summer-time gap).
    auto* edit = new QDateTimeEdit(dialog);
    edit->setTimeSpec(Qt::UTC);
    edit->setDateTime(QDateTime(portaltime::today(), time, Qt::UTC));
    edit->setObjectName(name);
    edit->setDisplayFormat("dd.MM.yyyy hh:mm:ss");
    row->addWidget(edit, 1);
    layout->addLayout(row);
    return edit;
}

} // namespace

QList<Choice> choices(const CameraList& cameras)
{
    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    Helper::parseCameras(cameras.records(), groups, ungrouped);
    QList<Choice> out{{"Все камеры", "camera=-1"}};
    // k counts the groups in the map's ascending key order, the order of groups.keys() in select.
    // Groups A with cameras 2 and 5 and B with 0, and camera 1 ungrouped, give camera=-1,
    // object=0, camera=2, camera=5, object=1, camera=0, camera=1.
    int k = 0;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it, ++k) {
        out.append({it.key(), QString("object=%1").arg(k)});
        for (int index : it.value())
            out.append({"     " + nameAt(cameras, index), QString("camera=%1").arg(index)});
    }
    for (int index : ungrouped)
        out.append({nameAt(cameras, index), QString("camera=%1").arg(index)});
    return out;
}

Selection select(const QString& data, const CameraList& cameras)
{
    Selection selection;
    const int split = data.indexOf('=');
    // Text without "=" gives an empty selection that is not stale; an unreadable number after it
    // gives a stale one.
    if (split < 0)
        return selection;
    const QString kind = data.left(split);
    bool ok = false;
    const int index = data.mid(split + 1).toInt(&ok);
    if (!ok) {
        selection.stale = true;
        return selection;
    }
    if (kind == "object") {
        QMap<QString, QList<int>> groups;
        QList<int> ungrouped;
        Helper::parseCameras(cameras.records(), groups, ungrouped);
        const QStringList names = groups.keys();
        if (index < 0 || index >= names.size()) {
            selection.stale = true;
            return selection;
        }
        selection.cameraIDs.append(cameras.idsAt(groups.value(names.at(index))));
        return selection;
    }
    // The entry for all cameras holds -1, and every negative index is read like it: the id 0
    // stands for all. This has to come before the upper bound check, which a negative index would
    // pass.
    if (index < 0) {
        selection.cameraIDs.append(0);
        return selection;
    }
    // The entries keep the indices of the list they were made from: one the
    // list no longer has must not turn into some other selection.
    if (index >= cameras.size()) {
        selection.stale = true;
        return selection;
    }
    selection.cameraIDs.append(cameras.idAt(index));
    return selection;
}

void fillChoices(QComboBox* combo, const CameraList& cameras)
{
    // The former choice is lost: the first entry added to the empty combo, the one for all
    // cameras, becomes the current one.
    combo->clear();
    for (const Choice& choice : choices(cameras))
        combo->addItem(choice.text, choice.data);
}

QDialog* buildDialog(const CameraList& cameras, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName("events-filter-dialog");
    dialog->setWindowTitle("События");
    dialog->setModal(true);
    dialog->setFixedSize(300, 200);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(10);

    auto* combo = new QComboBox(dialog);
    combo->setObjectName("cameras-filter");
    // The combo takes ownership of the view.
    combo->setView(new QListView());
    fillChoices(combo, cameras);
    layout->addWidget(combo);

    periodEdit(dialog, layout, "От:", "from-edit", QTime(0, 0, 0));
    periodEdit(dialog, layout, "До:", "to-edit", QTime(23, 59, 59));

    auto* show = new QPushButton("Показать", dialog);
    show->setObjectName("apply-events-button");
    layout->addWidget(show);
    layout->addStretch();
    return dialog;
}

} // namespace eventsfilter

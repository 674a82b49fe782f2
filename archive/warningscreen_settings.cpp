// The alarm screen's settings: which (event subject, camera) pairs the
// event source is asked for, how long an event stays on a player, and the
// beep.

#include "warningscreenwidget.h"

#include "ffmpegplayer.h"
#include "helper.h"
#include "settingkeys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialog>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Keeps the order of first insertion. A camera can stand under several subjects: the pairs (1, 7)
// and (2, 7) give the subjects 1, 2 and the camera 7 once.
template<typename T>
void appendOnce(QList<T>& list, const T& value)
{
    if (!list.contains(value))
        list.append(value);
}

} // namespace

void WarningScreenWidget::setEventSubjectIDs(const QJsonArray& subjects)
{
    eventSubjects = subjects;
}

// Merges the portal's subjects and cameras with the stored choice and then starts the event
// source. The first stored record that matches both IDs decides; a pair without a record counts as
// selected, so a newly added camera is watched. With (1, 7) stored as false and subject 1 sent
// with cameras 7 and 8, 7 stays off and 8 is on. Stored text that is not a JSON array gives no
// records, hence everything selected.
void WarningScreenWidget::setEventSubjectIDsWithCameraIDs(const QJsonArray& subjects)
{
    eventSubjectsWithCameras = subjects;
    const QJsonArray stored =
        QJsonDocument::fromJson(settingkeys::warningScreenCameraIds.get().toUtf8()).array();
    for (const QJsonValue& entryValue : subjects) {
        const QJsonObject entry = entryValue.toObject();
        const int subject = entry.value("ID").toInt();
        for (const QJsonValue& cameraValue : entry.value("CameraIDs").toArray()) {
            const int camera = cameraValue.toInt();
            bool selected = true;
            for (const QJsonValue& storedValue : stored) {
                const QJsonObject record = storedValue.toObject();
                if (record.value("EventSubjectID").toInt() == subject && record.value("CameraID").toInt() == camera) {
                    selected = record.value("Selected").toBool();
                    break;
                }
            }
            if (selected) {
                appendOnce(selectedCameraIDs, camera);
                appendOnce(selectedEventSubjectIDs, subject);
            }
            cameraItems.append(QJsonObject{{"EventSubjectID", subject}, {"CameraID", camera}, {"Selected", selected}});
        }
    }
    // Last, because startSSEManager copies the two selection lists into the address source.
    startSSEManager();
}

// Builds the dialog from cameraItems and runs it modally. The member pointers to its widgets are
// what sortCameraIDsList, confirmEmptyChoice and applyButtonClicked work on; they are set back to
// null after exec(), when the widgets are gone.
void WarningScreenWidget::openSettingsDialog()
{
    if (settingsDialog)
        return;
    auto* dialog = new QDialog(this);
    settingsDialog = dialog;
    dialog->setObjectName("settings-dialog");
    dialog->setWindowTitle("Настройки");
    dialog->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    dialog->setWindowFlag(Qt::WindowCloseButtonHint, true);
    auto* box = new QVBoxLayout(dialog);

    box->addWidget(new QLabel("Типы событий:", dialog));
    subjectComboBox = new QComboBox(dialog);
    for (const QJsonValue& value : eventSubjects) {
        const QJsonObject subject = value.toObject();
        subjectComboBox->addItem(subject.value("Name").toString(), subject.value("ID").toInt());
    }
    // The subject ID travels as item data, so sorting by name does not separate the two.
    subjectComboBox->model()->sort(0, Qt::AscendingOrder);
    box->addWidget(subjectComboBox);

    selectAllCheckBox = new QCheckBox("Выбрать все камеры", dialog);
    selectAllCheckBox->setFocusPolicy(Qt::NoFocus);
    box->addWidget(selectAllCheckBox);
    cameraFilterEdit = new QLineEdit(dialog);
    cameraFilterEdit->setPlaceholderText("Название камеры");
    box->addWidget(cameraFilterEdit);

    camerasListWidget = new QListWidget(dialog);
    for (const QJsonValue& value : cameraItems) {
        const QJsonObject record = value.toObject();
        auto* item = new QListWidgetItem(getCameraName(record.value("CameraID").toInt()));
        // The record goes with its row: after sorting and filtering, the row number says nothing
        // about the position in cameraItems. A camera has one row for each of its subjects.
        item->setData(Qt::UserRole, record);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(record.value("Selected").toBool() ? Qt::Checked : Qt::Unchecked);
        camerasListWidget->addItem(item);
    }
    camerasListWidget->sortItems(Qt::AscendingOrder);
    box->addWidget(camerasListWidget);

    box->addWidget(new QLabel("Срок актуальности события (сек.):", dialog));
    actualTimeSpinBox = new QSpinBox(dialog);
    actualTimeSpinBox->setRange(0, 600);
    actualTimeSpinBox->setValue(settingkeys::warningScreenActualTime.get());
    box->addWidget(actualTimeSpinBox);
    soundCheckBox = new QCheckBox("Звуковое оповещение для новых событий", dialog);
    soundCheckBox->setChecked(isSound);
    box->addWidget(soundCheckBox);
    box->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* apply = new QPushButton("Применить", dialog);
    apply->setObjectName("apply-button");
    auto* cancel = new QPushButton("Отмена", dialog);
    cancel->setObjectName("cancel-button");
    buttons->addWidget(apply);
    buttons->addWidget(cancel);
    buttons->addStretch();
    box->addLayout(buttons);

    connect(subjectComboBox, &QComboBox::currentTextChanged, this, &WarningScreenWidget::sortCameraIDsList);
    connect(cameraFilterEdit, &QLineEdit::textChanged, this, &WarningScreenWidget::sortCameraIDsList);
    QListWidget* list = camerasListWidget;
    QCheckBox* all = selectAllCheckBox;
    // setChecked does not emit clicked, so updating the box from code does not tick the rows in
    // turn. Hidden rows keep their state.
    connect(all, &QCheckBox::clicked, dialog, [list, all] {
        // Each tick makes itemChanged set the box again (unchecked until the
        // last shown item): the state of the click is taken first.
        const Qt::CheckState state = all->checkState();
        for (int i = 0; i < list->count(); ++i) {
            if (!list->item(i)->isHidden())
                list->item(i)->setCheckState(state);
        }
    });
    // The box mirrors the shown rows: 3 shown and 2 ticked clear it, a third tick sets it. With
    // nothing shown it is left as it was.
    connect(list, &QListWidget::itemChanged, dialog, [list, all] {
        int shown = 0;
        int checked = 0;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->isHidden())
                continue;
            ++shown;
            if (list->item(i)->checkState() == Qt::Checked)
                ++checked;
        }
        if (shown > 0)
            all->setChecked(shown == checked);
    });
    connect(apply, &QPushButton::clicked, dialog, [this, dialog] {
        QPointer<WarningScreenWidget> self(this);
        QPointer<QDialog> alive(dialog);
        // The question runs its own event loop, in which the screen or the dialog may be
        // destroyed; both are checked before they are used again.
        if (!confirmEmptyChoice(dialog) || !self || !alive)
            return;
        applyButtonClicked();
        dialog->close();
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::close);
    cancel->setDefault(true);
    cancel->setFocus();

    subjectComboBox->setCurrentIndex(0);
    // setCurrentIndex emits nothing when the index is already 0, so the first filtering is called
    // directly.
    sortCameraIDsList();
    QPointer<WarningScreenWidget> self(this);
    QPointer<QDialog> guard(dialog);
    dialog->exec();
    // guard is null if the dialog was already destroyed together with the screen, and deleting
    // null does nothing.
    delete guard;
    if (!self)
        return;
    subjectComboBox = nullptr;
    selectAllCheckBox = nullptr;
    cameraFilterEdit = nullptr;
    camerasListWidget = nullptr;
    actualTimeSpinBox = nullptr;
    soundCheckBox = nullptr;
}

// Looks at hidden rows too, since a tick under another subject is still a choice. A list without
// rows passes without a question. True means that the choice may be applied.
bool WarningScreenWidget::confirmEmptyChoice(QWidget* parent)
{
    if (!camerasListWidget || camerasListWidget->count() == 0)
        return true;
    for (int i = 0; i < camerasListWidget->count(); ++i) {
        if (camerasListWidget->item(i)->checkState() == Qt::Checked)
            return true;
    }
    // With nothing chosen the event source is asked without cameras and
    // subjects, which gives every event of the account.
    auto* box = new QMessageBox(QMessageBox::Question, "Подтверждение",
                                "Не выбрано ни одной камеры. Экран тревог будет получать события всех камер. "
                                "Применить?",
                                QMessageBox::NoButton, parent);
    box->setObjectName("empty-choice-box");
    box->setTextFormat(Qt::PlainText);
    QPushButton* yes = box->addButton("Применить", QMessageBox::AcceptRole);
    QPushButton* no = box->addButton("Отмена", QMessageBox::RejectRole);
    box->setDefaultButton(no);
    // The box goes with its parent if the screen is closed meanwhile.
    QPointer<QMessageBox> guard(box);
    box->exec();
    // A box closed by other means than its yes button, or destroyed with its parent, counts as a
    // refusal.
    const bool confirmed = guard && guard->clickedButton() == yes;
    delete guard;
    return confirmed;
}

// Hides rows instead of sorting or removing them: a row is shown when its subject is the chosen
// one and its name contains the filter in either letter case. The ticks of hidden rows stay and
// are still read by applyButtonClicked.
void WarningScreenWidget::sortCameraIDsList()
{
    if (!camerasListWidget || !subjectComboBox)
        return;
    const int subject = subjectComboBox->currentData().toInt();
    const QString filter = cameraFilterEdit->text();
    int shown = 0;
    int checked = 0;
    for (int i = 0; i < camerasListWidget->count(); ++i) {
        QListWidgetItem* item = camerasListWidget->item(i);
        const QJsonObject record = item->data(Qt::UserRole).toJsonObject();
        const bool show = record.value("EventSubjectID").toInt() == subject
                          && (filter.isEmpty() || item->text().contains(filter, Qt::CaseInsensitive));
        item->setHidden(!show);
        if (show) {
            ++shown;
            if (item->checkState() == Qt::Checked)
                ++checked;
        }
    }
    selectAllCheckBox->setChecked(shown == checked);
}

// Reads the choice back from the rows into cameraItems and the two ID lists, fits the queue and
// the players to it, stores the settings and restarts the event source.
void WarningScreenWidget::applyButtonClicked()
{
    if (!camerasListWidget)
        return;
    selectedCameraIDs.clear();
    selectedEventSubjectIDs.clear();
    for (int i = 0; i < camerasListWidget->count(); ++i) {
        QListWidgetItem* item = camerasListWidget->item(i);
        const QJsonObject record = item->data(Qt::UserRole).toJsonObject();
        const int subject = record.value("EventSubjectID").toInt();
        const int camera = record.value("CameraID").toInt();
        const bool selected = item->checkState() == Qt::Checked;
        // The rows are in name order, cameraItems in the portal's, so the record is found by its
        // pair of IDs and replaced in place.
        for (int j = 0; j < cameraItems.size(); ++j) {
            const QJsonObject old = cameraItems.at(j).toObject();
            if (old.value("EventSubjectID").toInt() == subject && old.value("CameraID").toInt() == camera) {
                cameraItems[j] = QJsonObject{{"EventSubjectID", subject}, {"CameraID", camera}, {"Selected", selected}};
                break;
            }
        }
        if (selected) {
            appendOnce(selectedCameraIDs, camera);
            appendOnce(selectedEventSubjectIDs, subject);
        }
    }

    // With nothing chosen the source is asked for events without limits, so the queue and the
    // players are left alone.
    if (!selectedCameraIDs.isEmpty() || !selectedEventSubjectIDs.isEmpty()) {
        QList<QJsonObject> kept;
        for (const QJsonObject& event : eventsQueue) {
            if (selectedCameraIDs.contains(event.value("CameraID").toInt())
                || selectedEventSubjectIDs.contains(event.value("EventSubjectID").toInt()))
                kept.append(event);
        }
        qDebug() << "alarm queue:" << eventsQueue.size() << "->" << kept.size();
        eventsQueue = kept;
        for (FFmpegPlayer* player : players()) {
            const int camera = player->getCameraID();
            // 0 marks an idle player, or one without a subject, and is not judged. continue keeps
            // a player from being deinitialised twice.
            if (camera != 0 && !selectedCameraIDs.contains(camera)) {
                player->deinit();
                continue;
            }
            const int subject = int(player->getEventSubjectId());
            if (subject != 0 && !selectedEventSubjectIDs.contains(subject))
                player->deinit();
        }
    }

    actualTime = actualTimeSpinBox->value();
    isSound = soundCheckBox->isChecked();
    settingkeys::warningScreenCameraIds.set(QString::fromUtf8(QJsonDocument(cameraItems).toJson()));
    settingkeys::warningScreenActualTime.set(actualTime);
    settingkeys::warningScreenIsSound.set(isSound);
    // Restarted last: the address source copies the selection lists, and a running stream keeps
    // its old choice until it is replaced.
    startSSEManager();
}

#pragma once

#include <QList>
#include <QString>

#include "cameralist.h"

class QDialog;
class QComboBox;
class QWidget;

// The events filter: the operator picks every camera, one object (camera
// group) or one camera, and a period. Each entry of the camera choice keeps
// its selection as text: "camera=-1" (every camera), "object=k" (the k-th
// group name in ascending order) or "camera=i" (the camera at index i of the
// camera list the entries were made from).
namespace eventsfilter {

struct Choice
{
    QString text;
    QString data;
};

// The entries for `cameras`: "Все камеры", then each group followed by its
// cameras (indented), then the cameras in no group.
QList<Choice> choices(const CameraList& cameras);

// What a selection asks for, read against the camera list of now.
struct Selection
{
    QList<int> cameraIDs;   // [0]: every camera
    // The selection names a camera or group that the list no longer has.
    bool stale = false;
};
Selection select(const QString& data, const CameraList& cameras);

// The dialog "События" (object name "events-filter-dialog"): the camera
// choice "cameras-filter", the editors "from-edit" (00:00:00) and "to-edit"
// (23:59:59) of the portal's day, and the button "Показать"; modal, kept by
// `parent`.
QDialog* buildDialog(const CameraList& cameras, QWidget* parent);
// Fills the camera choice anew.
void fillChoices(QComboBox* combo, const CameraList& cameras);

} // namespace eventsfilter

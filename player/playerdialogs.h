#pragma once

// The player's dialogs and menus: rename, intercom ticker text, analytics
// modules, the device-call menu and the context menu. Each is built here
// from plain values; the player (FFmpegPlayer) runs them and acts on the
// result.

#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "cameralist.h"
#include "playeranalyticslogic.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

// "Переименовать камеру": a line edit holding the camera title, "Сохранить"
// and "Отмена".
class RenameDialog : public QDialog
{
    Q_OBJECT
public:
    explicit RenameDialog(const QString& title);

    QLineEdit* lineEdit() const { return edit; }
    QPushButton* saveButton() const { return save; }
    QPushButton* cancelButton() const { return cancel; }
    // Disables the whole dialog and shows the wait text on "Сохранить" while
    // the name is being sent.
    void setBusy(bool busy);

private:
    QLineEdit* edit = nullptr;
    QPushButton* save = nullptr;
    QPushButton* cancel = nullptr;
};

// "Текст бегущей строки": a line edit with the intercom's ticker text,
// "Сохранить" and "Отмена".
class TickerDialog : public QDialog
{
    Q_OBJECT
public:
    explicit TickerDialog(const QString& text);

    QLineEdit* lineEdit() const { return edit; }
    QPushButton* saveButton() const { return save; }
    QPushButton* cancelButton() const { return cancel; }

private:
    QLineEdit* edit = nullptr;
    QPushButton* save = nullptr;
    QPushButton* cancel = nullptr;
};

// The analytics modules of one camera: one row per module the camera may use
// and the portal's catalogue knows (name, hidden check box carrying whether
// the module is on, "Настройки" link), the switch "Показывать результаты
// поверх видео" and "Применить".
class AnalyticsDialog : public QDialog
{
    Q_OBJECT
public:
    // `analytics`: the camera analytics object; `catalogue`: the portal's
    // module catalogue (empty when the request failed); `showVA`: the stored
    // client setting.
    AnalyticsDialog(const QJsonObject& analytics, const QJsonObject& catalogue, bool showVA);

    // False when the module catalogue could not be had: the dialog then knows
    // nothing about the camera's modules and must not change them.
    bool catalogueLoaded() const { return catalogueOk; }
    // The rows, in row order: algorithm, check state, settings text.
    QList<PlayerAnalyticsLogic::ModuleRow> rows() const;
    // The module list a save sends: the checked rows' modules, nothing else.
    QJsonArray moduleList() const;
    // The "show-va" check box, or null when the dialog has none.
    QCheckBox* showVaBox() const { return showVa; }
    QPushButton* applyButton() const { return apply; }

    // Settings-wizard result: the first row of `algorithm` takes `settings`
    // and is switched on. Returns the number of rows.
    int setRowSettings(const QString& algorithm, const QString& settings);
    // Takes check states and settings of the rows both dialogs have, in row
    // order.
    void copyRowsFrom(const AnalyticsDialog* other);

signals:
    void settingsLinkClicked(const QString& url);
    void applyClicked();

private:
    QList<QCheckBox*> checkBoxes() const;
    QList<QLabel*> settingsLabels() const;

    bool catalogueOk = false;
    QCheckBox* showVa = nullptr;
    QPushButton* apply = nullptr;
};

namespace PlayerMenus {

// Context-menu codes carried in the entries' data besides camera ids.
enum Code { HighQuality = -1, LowQuality = -2, DemoMode = -3, FishEye = -4 };

struct ContextMenuInput
{
    CameraList cameras;          // the main window's camera list
    int cameraID = 0;            // the camera the player shows
    bool isFullscreen = false;
    bool isMultiScreen = false;
    bool demoMode = false;       // the camera tour runs
    bool isLightStream = false;
    bool lightStreamAvailable = false;
};

// The context menu: "Демо-режим" (single full-screen player only),
// "Качество" with "Высокое" and, when available or in use, "Низкое", a
// separator, one submenu per camera group (sorted; bold when it holds the
// shown camera) and the ungrouped cameras, each level sorted by name. Camera
// entries carry the "CameraID" as data and the camera's "Name" in the
// property "cameraName". A level that would not fit the lowest screen puts
// its entries into submenus of consecutive ones ("first – last"); texts
// wider than 400 pixels are shortened in their middle, and every text shows
// as it stands (an "&" is no shortcut marker). The caller owns the menu.
QMenu* buildContextMenu(const ContextMenuInput& input);

// Adds one camera entry (text = "Name", data = "CameraID"; checked when it is
// the shown camera). Returns the camera id of the entry.
int addCameraAction(const QJsonObject& camera, QMenu* menu, int shownCameraID);

// The device-call menu: one entry per device ("Name", data "ID").
QMenu* buildDeviceMenu(const QJsonArray& devices);

// A device's or camera's id read as an integer (number or decimal text).
int idValue(const QJsonValue& value);

} // namespace PlayerMenus

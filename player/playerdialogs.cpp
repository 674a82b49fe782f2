/*
 * Builds the player's rename, ticker and analytics dialogs and its context and device menus. The
 * dialogs just collect input, and acting on it is left to whoever listens to their buttons. The
 * analytics dialog stores its data in its own child widgets, which it finds again by object name
 * and pairs by position. The menus carry their meaning in the data and properties of their
 * actions, and long lists of cameras are folded into nested submenus that fit the lowest screen.
 */
#include "playerdialogs.h"

#include "videoanalyticsdetector.h"

#include "helper.h"
#include "playeractionlogic.h"

#include <QAction>
#include <QCheckBox>
#include <QDebug>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------

RenameDialog::RenameDialog(const QString& title) : QDialog(nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint | Qt::WindowTitleHint | Qt::FramelessWindowHint);
    setWindowTitle("Переименовать камеру");
    setFixedSize(400, 100);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(5);

    auto* label = new QLabel("Введите название", this);
    label->setObjectName("cameraName-label");
    layout->addWidget(label);

    edit = new QLineEdit(this);
    edit->setObjectName("cameraName-lineEdit");
    edit->setText(title);
    layout->addWidget(edit);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    buttons->addStretch();
    save = new QPushButton("Сохранить", this);
    save->setObjectName("cameraName-button");
    save->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttons->addWidget(save);
    cancel = new QPushButton("Отмена", this);
    cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Nothing here closes the dialog on `save`, so it stays open and can show the wait through
    // setBusy().
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

void RenameDialog::setBusy(bool busy)
{
    // Disabling the dialog disables its children too, so neither the text nor the two buttons can
    // be used until setBusy(false).
    setEnabled(!busy);
    save->setText(busy ? QString("Подождите…") : QString("Сохранить"));
}

// ---------------------------------------------------------------------------

TickerDialog::TickerDialog(const QString& text) : QDialog(nullptr)
{
    setFixedSize(400, 100);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(5);
    layout->addWidget(new QLabel("Текст бегущей строки", this));

    edit = new QLineEdit(this);
    edit->setObjectName("ticker-lineEdit");
    edit->setText(text);
    layout->addWidget(edit);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(0);
    save = new QPushButton("Сохранить", this);
    buttons->addWidget(save);
    cancel = new QPushButton("Отмена", this);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // "Сохранить" closes first; the player's handler connects after this.
    connect(save, &QPushButton::clicked, this, &QDialog::close);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
}

// ---------------------------------------------------------------------------

AnalyticsDialog::AnalyticsDialog(const QJsonObject& analytics, const QJsonObject& catalogue, bool showVA)
    : QDialog(nullptr)
{
    using namespace PlayerAnalyticsLogic;
    // Without a catalogue the dialog has no rows and moduleList() is empty. The flag keeps that
    // case apart from a dialog in which no module is on.
    catalogueOk = !catalogue.isEmpty();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    const bool hasAllowed = !analytics.isEmpty() && analytics.contains("AllowedModules");
    // The rows and the "show-va" box exist when "AllowedModules" is present, even as an empty
    // array. Without that key the dialog holds nothing but the apply button.
    if (hasAllowed) {
        auto* grid = new QGridLayout;
        const QJsonArray allowed = analytics.value("AllowedModules").toArray();
        const QJsonArray modules = analytics.value("Modules").toArray();
        const bool readOnly = isReadOnly(analytics);
        for (int i = 0; i < allowed.size(); ++i) {
            // Rows follow the order of "AllowedModules". A module unknown to the catalogue gets no
            // widgets at all, neither box nor link, so the two lists of children stay in step.
            const QString algorithm = allowed.at(i).toObject().value("algorithm").toString();
            if (catalogue.isEmpty() || !catalogue.contains(algorithm))
                continue;
            const QJsonObject entry = catalogue.value(algorithm).toObject();
            const QString name = entry.contains("Name") ? entry.value("Name").toString() : algorithm;

            auto* nameLabel = new QLabel(this);
            nameLabel->setTextFormat(Qt::PlainText);
            nameLabel->setText(name);
            grid->addWidget(nameLabel, i, 0);

            // findModule() answers with an empty object when the camera does not have the module,
            // and that is what leaves the box unchecked below.
            const QJsonObject module = findModule(modules, algorithm);
            auto* check = new QCheckBox(this);
            check->setObjectName("enable-checkbox");
            check->setText(name);
            check->setChecked(!module.isEmpty());
            // The box shares its cell with the name label and is never shown to the user. It holds
            // whether the module is on, as read from "Modules" and later changed by
            // setRowSettings() or copyRowsFrom().
            check->hide();
            grid->addWidget(check, i, 0);

            auto* link = new QLabel(this);
            link->setObjectName("settings-label");
            link->setTextFormat(Qt::RichText);
            // Escaped because a quote in the name would end the href attribute. With external
            // links off, a click arrives as linkActivated and opens no browser.
            link->setText(QString("<a href=\"%1\">Настройки</a>").arg(algorithm.toHtmlEscaped()));
            link->setStyleSheet("QLabel {color: #2980b9;}");
            link->setOpenExternalLinks(false);
            // The link is the store of the row's data: rows() reads both properties back, and a
            // hidden link counts just like a visible one.
            link->setProperty("algorithm", algorithm);
            link->setProperty("settings", moduleSettingsText(module));
            // Only a module whose detector has a wizard offers settings here.
            link->setVisible(!readOnly && VideoAnalyticsDetector::hasSettingsWizard(algorithm));
            connect(link, &QLabel::linkActivated, this, &AnalyticsDialog::settingsLinkClicked);
            grid->addWidget(link, i, 1);
        }
        layout->addLayout(grid);

        showVa = new QCheckBox("Показывать результаты поверх видео", this);
        showVa->setObjectName("show-va");
        showVa->setChecked(showVA);
        layout->addWidget(showVa);
    }
    layout->addStretch();
    apply = new QPushButton("Применить", this);
    layout->addWidget(apply);
    connect(apply, &QPushButton::clicked, this, &AnalyticsDialog::applyClicked);
}

QList<QCheckBox*> AnalyticsDialog::checkBoxes() const
{
    // findChildren() lists direct children in the order they were created, which is the row order.
    // settingsLabels() works the same way, so equal indexes belong to the same module.
    return findChildren<QCheckBox*>("enable-checkbox", Qt::FindDirectChildrenOnly);
}

QList<QLabel*> AnalyticsDialog::settingsLabels() const
{
    return findChildren<QLabel*>("settings-label", Qt::FindDirectChildrenOnly);
}

QList<PlayerAnalyticsLogic::ModuleRow> AnalyticsDialog::rows() const
{
    QList<PlayerAnalyticsLogic::ModuleRow> out;
    const QList<QCheckBox*> checks = checkBoxes();
    const QList<QLabel*> links = settingsLabels();
    // Box i and link i were made in the same pass of the constructor. Adding a row with just one
    // of them would shift every later pair.
    for (int i = 0; i < checks.size() && i < links.size(); ++i) {
        PlayerAnalyticsLogic::ModuleRow row;
        row.algorithm = links[i]->property("algorithm").toString();
        row.checked = checks[i]->isChecked();
        row.settings = links[i]->property("settings").toString();
        out.append(row);
    }
    return out;
}

QJsonArray AnalyticsDialog::moduleList() const
{
    return PlayerAnalyticsLogic::moduleList(rows());
}

int AnalyticsDialog::setRowSettings(const QString& algorithm, const QString& settings)
{
    const QList<QCheckBox*> checks = checkBoxes();
    const QList<QLabel*> links = settingsLabels();
    for (int i = 0; i < checks.size() && i < links.size(); ++i) {
        if (links[i]->property("algorithm").toString() == algorithm) {
            links[i]->setProperty("settings", settings);
            // Giving a module settings also switches it on, so that moduleList() includes it.
            checks[i]->setChecked(true);
            break;
        }
    }
    // The result is the number of rows, not of matches: an algorithm that is not listed changes
    // nothing and still returns the count.
    return links.size();
}

void AnalyticsDialog::copyRowsFrom(const AnalyticsDialog* other)
{
    if (!other)
        return;
    const QList<QCheckBox*> checks = checkBoxes();
    const QList<QLabel*> links = settingsLabels();
    const QList<QCheckBox*> oldChecks = other->checkBoxes();
    const QList<QLabel*> oldLinks = other->settingsLabels();
    // Rows are matched by position and not by algorithm, so both dialogs must come from the same
    // allowed modules and catalogue in the same order. Surplus rows keep their own values.
    for (int i = 0; i < checks.size() && i < oldChecks.size(); ++i)
        checks[i]->setChecked(oldChecks[i]->isChecked());
    for (int i = 0; i < links.size() && i < oldLinks.size(); ++i)
        links[i]->setProperty("settings", oldLinks[i]->property("settings"));
}

// ---------------------------------------------------------------------------

namespace PlayerMenus {

int idValue(const QJsonValue& value)
{
    // Accepts an ID as text or as a number: " 17 " and 17 both give 17. Text that is no number and
    // a missing value give 0.
    if (value.isString())
        return value.toString().trimmed().toInt();
    return value.toVariant().toInt();
}

namespace {

// Entry texts wider than this (pixels) are shortened in their middle.
constexpr int kMenuTextWidth = 400;

// `text` as a menu shows it as it stands, shortened to `width`.
QString menuEntryText(const QString& text, const QMenu* menu, int width = kMenuTextWidth)
{
    // Eliding comes first, so the width is measured on the name itself and the cut cannot fall
    // into anything menuText() adds.
    return PlayerActionLogic::menuText(menu->fontMetrics().elidedText(text, Qt::ElideMiddle, width));
}

// Entries one menu level may hold and still fit the lowest screen.
int menuRows()
{
    QMenu probe;
    // The height is measured on a throwaway menu; qMax keeps a zero height from causing a division
    // by zero below.
    const int rowHeight = qMax(1, probe.actionGeometry(probe.addAction("Xy")).height());
    int height = 0;
    for (const QScreen* screen : QGuiApplication::screens())
        height = height == 0 ? screen->availableGeometry().height() : qMin(height, screen->availableGeometry().height());
    if (height <= 0)
        height = 600;
    // Room for the menu's frame and margins.
    return qMax(5, height / rowHeight - 2);
}

// Moves the last `entries` of `menu` into submenus of consecutive entries
// ("first – last") when they are more than `rows`, as deep as it takes for
// no level to hold more than `rows`. A submenu holding the shown camera is
// bold, as a group's is.
void foldEntries(QMenu* menu, const QList<QAction*>& entries, int rows)
{
    // With rows = 1 the multiplication below would never make `size` grow and the loop would not
    // end.
    if (entries.size() <= rows || rows < 2)
        return;
    int size = rows;
    // Finds the smallest power of `rows` that needs no more than `rows` submenus, rounding the
    // division up. For 250 entries and 10 rows, size 10 would need 25 submenus, so it becomes 100
    // and gives three, of 100, 100 and 50. The calls below split these again into tens.
    while ((entries.size() + size - 1) / size > rows)
        size *= rows;
    for (QAction* entry : entries)
        menu->removeAction(entry);
    for (int first = 0; first < entries.size(); first += size) {
        const QList<QAction*> part = entries.mid(first, size);
        // The full names come from the property, since the visible text may already be shortened.
        // Each end gets half the width, so that the pair stays about as wide as a single entry.
        const QString from = part.first()->property("menuName").toString();
        const QString to = part.last()->property("menuName").toString();
        QMenu* sub = menu->addMenu(menuEntryText(from, menu, kMenuTextWidth / 2) + " – "
                                   + menuEntryText(to, menu, kMenuTextWidth / 2));
        sub->menuAction()->setProperty("menuName", from);
        sub->addActions(part);
        bool holdsShown = false;
        for (const QAction* entry : part)
            holdsShown = holdsShown || entry->isChecked() || entry->font().weight() == QFont::Bold;
        if (holdsShown) {
            QFont font = sub->menuAction()->font();
            font.setWeight(QFont::Bold);
            sub->menuAction()->setFont(font);
        }
        // `part` is always shorter than `entries`, because more than one submenu was needed, so
        // the recursion ends.
        foldEntries(sub, part, rows);
    }
}

} // namespace

int addCameraAction(const QJsonObject& camera, QMenu* menu, int shownCameraID)
{
    const QString name = camera.value("Name").toString();
    const int id = idValue(camera.value("CameraID"));
    QAction* action = menu->addAction(menuEntryText(name, menu));
    // Camera entries carry the camera's ID as data and the full name in "cameraName". The fixed
    // entries of the context menu carry an action code and have no such property.
    action->setData(id);
    action->setProperty("cameraName", name);
    action->setProperty("menuName", name);
    // The shown camera alone is made checkable; foldEntries() later looks for this check to find
    // the branch to mark.
    if (id == shownCameraID) {
        action->setCheckable(true);
        action->setChecked(true);
    }
    return id;
}

QMenu* buildContextMenu(const ContextMenuInput& input)
{
    // The menu has no parent, so the caller owns it. Its submenus and actions are deleted with it.
    auto* menu = new QMenu;

    if (input.isFullscreen && !input.isMultiScreen) {
        QAction* demo = menu->addAction("Демо-режим");
        demo->setData(int(DemoMode));
        demo->setCheckable(true);
        demo->setChecked(input.demoMode);
    }

    QMenu* quality = menu->addMenu("Качество");
    QAction* high = quality->addAction("Высокое");
    high->setData(int(HighQuality));
    high->setCheckable(true);
    high->setChecked(!input.isLightStream);
    // The low entry is also offered while the light stream is on but not reported as available;
    // otherwise no quality entry would be checked.
    if (input.lightStreamAvailable || input.isLightStream) {
        QAction* low = quality->addAction("Низкое");
        low->setData(int(LowQuality));
        low->setCheckable(true);
        low->setChecked(input.isLightStream);
    }

    menu->addSeparator();
    // Two entries, or three with the demo mode, as the separator counts too. They stay at the top
    // level and are never folded.
    const int fixedEntries = menu->actions().size();
    const int rows = menuRows();

    QMap<QString, QList<int>> groups;
    QList<int> ungrouped;
    // Sorts positions in the camera records, not camera IDs, into named groups and a remainder.
    // QMap then yields the groups in the order of their names.
    Helper::parseCameras(input.cameras.records(), groups, ungrouped);

    for (auto it = groups.cbegin(); it != groups.cend(); ++it) {
        QMenu* sub = menu->addMenu(menuEntryText(it.key(), menu));
        sub->menuAction()->setProperty("menuName", it.key());
        QStringList lengthened;
        const auto sorted = PlayerActionLogic::sortedByName(input.cameras.records(), it.value(), &lengthened);
        for (const QString& name : qAsConst(lengthened))
            qDebug().noquote() << "camera name taken, listed as:" << name;
        bool holdsShown = false;
        for (const auto& entry : sorted) {
            // The returned ID tells whether this group holds the shown camera, so the group can be
            // marked before its entries are moved into deeper submenus.
            if (addCameraAction(input.cameras.at(entry.second), sub, input.cameraID) == input.cameraID)
                holdsShown = true;
        }
        if (holdsShown) {
            QFont font = sub->menuAction()->font();
            // 75 is QFont::Bold in Qt 5, the value foldEntries() compares with. Another weight
            // would break the chain of bold submenus.
            font.setWeight(75);
            sub->menuAction()->setFont(font);
        }
        foldEntries(sub, sub->actions(), rows);
    }

    for (const auto& entry : PlayerActionLogic::sortedByName(input.cameras.records(), ungrouped))
        addCameraAction(input.cameras.at(entry.second), menu, input.cameraID);

    // A large account's groups and cameras go into submenus where they would
    // not fit one screen.
    foldEntries(menu, menu->actions().mid(fixedEntries), rows - fixedEntries);
    return menu;
}

// Lists the devices in the order of the array, with the ID as each action's data. Names are not
// shortened and the list is not folded. The caller owns the menu here as well.
QMenu* buildDeviceMenu(const QJsonArray& devices)
{
    auto* menu = new QMenu;
    menu->setStyleSheet("QMenu {background-color: rgb(27, 41, 53); color: #ffffff;} "
                        "QMenu::item:selected {background-color: #616c75;}");
    for (const QJsonValue& value : devices) {
        const QJsonObject device = value.toObject();
        QAction* action = menu->addAction(PlayerActionLogic::menuText(device.value("Name").toString()));
        action->setData(idValue(device.value("ID")));
    }
    return menu;
}

} // namespace PlayerMenus

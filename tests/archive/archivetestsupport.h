#pragma once

// What the archive panel tests share: a stand-in for the main window,
// sensor mode switched by hand, finding the panel's buttons as the operator
// does (by tooltip or text), clicking a day of the calendar and working the
// "..." dialog.

#include "apiclient.h"
#include "archivehost.h"
#include "archivepanel.h"
#include "buttons.h"
#include "fakeportal.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>
#include <memory>

namespace archivetest {

// The main window as the panel sees it: the account's cameras.
struct CameraHost : ArchiveHost
{
    QJsonArray cameras;
    int findDialogs = 0;
    void openFindCameraDialog() override { ++findDialogs; }
    // The lists as the tests last set `cameras` and `shown`.
    const CameraList& getCameras() const override { return list = cameras; }
    // The filtered list the window shows.
    QJsonArray shown;
    const CameraList& shownCameras() const override { return shownList = shown; }
    mutable CameraList list;
    mutable CameraList shownList;
};

// The panel as the main window holds it (a bar above the calendar), shown;
// null when it was not exposed.
inline std::unique_ptr<ArchivePanel> shownPanel(ArchiveHost* host)
{
    auto panel = std::make_unique<ArchivePanel>(host);
    auto* bar = new QWidget();
    bar->setFixedHeight(40);
    panel->getDayLayout()->insertWidget(0, bar);
    panel->resize(330, 1000);
    panel->show();
    if (!QTest::qWaitForWindowExposed(panel.get()))
        return nullptr;
    return panel;
}

// The next `times` requests of `path` fail with an HTTP error.
inline void failRequests(fakeportal::FakePortal& portal, const QString& path, int times)
{
    fakeportal::Behaviour down;
    down.kind = fakeportal::Behaviour::HttpError;
    down.times = times;
    portal.setBehaviour(path, down);
}

// Presses "Показать" in the events filter `dialog`: the requests of the
// filter it made to `portal` (every event of the period: Count 0).
inline QList<fakeportal::Request> showFiltered(fakeportal::FakePortal& portal, QDialog* dialog)
{
    portal.clearRequests();
    QTest::mouseClick(buttonWithText(dialog, "Показать"), Qt::LeftButton);
    QList<fakeportal::Request> filter;
    for (const fakeportal::Request& r : portal.requests("/api/getEvents"))
        if (r.field("Count") == "0")
            filter << r;
    return filter;
}

// The logged-in account's sensor mode.
inline void setSensorMode(bool on)
{
    QMutexLocker lock(&APIClient::sessionMutex);
    APIClient::userSettings.insert("IsSensorMode", on ? 1 : 0);
}

// Clicks the cell of `date` in the calendar's month view.
inline bool clickCalendarDay(QCalendarWidget* calendar, const QDate& date)
{
    calendar->setCurrentPage(date.year(), date.month());
    auto* view = calendar->findChild<QTableView*>();
    if (!view)
        return false;
    QAbstractItemModel* model = view->model();
    // Cells run row by row from the last days of the month before; this
    // month's days lie between its first "1" and the next.
    bool inMonth = false;
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column = 0; column < model->columnCount(); ++column) {
            const QModelIndex index = model->index(row, column);
            bool ok = false;
            const int day = index.data().toInt(&ok);
            if (!ok)
                continue;
            if (day == 1)
                inMonth = !inMonth;
            if (inMonth && day == date.day()) {
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
                return true;
            }
        }
    }
    return false;
}

// Clicks "..." and runs `inside` once the dialog is up; the dialog is
// closed afterwards unless `inside` closed it. Returns whether it opened.
inline bool withGotoDialog(ArchivePanel* panel, const std::function<void(QDialog*)>& inside)
{
    QPushButton* dots = buttonWithTip(panel, "Выбрать дату и время");
    if (!dots)
        return false;
    bool opened = false;
    QTimer::singleShot(0, panel, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        opened = dialog != nullptr;
        if (!dialog)
            return;
        inside(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    dots->click();
    return opened;
}

} // namespace archivetest

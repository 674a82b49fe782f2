#pragma once

// Modal dialogs and pop-up menus that code under test runs with exec(),
// driven from a timer in the event loop that exec() runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Runs `action` on the first modal window (or pop-up menu) that appears
// within `timeout_ms` and that `wanted` accepts (any, when not given), from
// the event loop of whatever runs it. The returned timer is the watch: a
// test that expects no window deletes it rather than leave it to a later test.
inline QTimer* whenWindow(bool popup, std::function<void(QWidget*)> action, int timeout_ms = 5000,
                          std::function<bool(QWidget*)> wanted = nullptr)
{
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, popup, action, timeout_ms, wanted] {
        QWidget* window = popup ? QApplication::activePopupWidget() : QApplication::activeModalWidget();
        if (window && wanted && !wanted(window))
            window = nullptr;
        if (window || clock->elapsed() > timeout_ms) {
            timer->stop();
            timer->deleteLater();
            if (window)
                action(window);
        }
    });
    timer->start(10);
    return timer;
}
inline QTimer* whenModal(std::function<void(QWidget*)> action)
{
    return whenWindow(false, std::move(action));
}
inline QTimer* whenPopup(std::function<void(QWidget*)> action)
{
    return whenWindow(true, std::move(action));
}
// The first modal window of this object name.
inline QTimer* whenModalNamed(const QString& name, std::function<void(QWidget*)> action)
{
    return whenWindow(false, std::move(action), 5000, [name](QWidget* window) { return window->objectName() == name; });
}

// Answers a file dialog with `path`, as the operator who types it would, and
// accepts it; returns the file the dialog then gave. The dialog leaves its name
// field as it is while that field has the focus, which it takes as soon as the
// dialog is active: on a loaded machine that can come first.
inline QString chooseFile(QFileDialog* dialog, const QString& path)
{
    if (QWidget* focused = dialog->focusWidget())
        focused->clearFocus();
    dialog->selectFile(path);
    const QString answered = dialog->selectedFiles().value(0);
    QMetaObject::invokeMethod(dialog, "accept");
    return answered;
}

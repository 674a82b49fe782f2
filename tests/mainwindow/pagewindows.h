#pragma once

// Full-screen page windows as the main window tests look for them.

#include "camerascreen.h"
#include "fullscreenwidget.h"

#include <QApplication>
#include <QList>
#include <QtTest>

// Every page window that exists, shown or not.
inline QList<FullscreenWidget*> openPages()
{
    QList<FullscreenWidget*> pages;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* page = qobject_cast<FullscreenWidget*>(widget))
            pages << page;
    }
    return pages;
}

// The full-screen window of page `index`; null when it has none.
inline FullscreenWidget* pageWindow(int index)
{
    CameraScreen* page = CameraScreen::getScreens().value(index);
    return page ? qobject_cast<FullscreenWidget*>(page->getFullscreen()) : nullptr;
}

// After a case: every page window should be gone once its close has been
// handled. Deletes what is left and says whether anything was.
inline bool pageWindowsLeft()
{
    QTest::qWait(0);
    const QList<FullscreenWidget*> left = openPages();
    qDeleteAll(left);
    return !left.isEmpty();
}

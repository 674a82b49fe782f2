#pragma once

// What the portal browser tests share: waiting for a page of the fake
// portal in a web view, running a script in it, and answering the save-file
// dialogs that a download opens.

#include "modalwindows.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

namespace webtest {

// Runs `script` in `page` and waits (up to 20 s) for its result. A script
// whose page goes away meanwhile answers only when the page is deleted: the
// answer then lands in state of its own, never on this stack.
inline QVariant js(QWebEnginePage* page, const QString& script)
{
    struct Answer
    {
        bool done = false;
        QVariant value;
    };
    const auto answer = std::make_shared<Answer>();
    QPointer<QWebEnginePage> guard(page);
    page->runJavaScript(script, [answer](const QVariant& value) {
        answer->value = value;
        answer->done = true;
    });
    (void)QTest::qWaitFor([&answer, &guard] { return answer->done || !guard; }, 20000);
    return answer->value;
}

// True once `view` shows the page at `path` fully loaded with an element
// `elementId` (waits up to 20 s).
inline bool waitForPage(QWebEngineView* view, const QString& path, const QString& elementId)
{
    if (QTest::qWaitFor(
            [&] {
                return view->url().path() == path
                       && js(view->page(),
                             QString("document.readyState == 'complete' && !!document.getElementById('%1')")
                                 .arg(elementId))
                              .toBool();
            },
            20000))
        return true;
    qWarning("page %s not shown; the view is at %s", qPrintable(path), qPrintable(view->url().toString()));
    return false;
}

// Clicks the element `elementId` of the page; what the click does is for
// the caller to wait for (a link that leaves the page never answers).
inline void click(QWebEngineView* view, const QString& elementId)
{
    view->page()->runJavaScript(QString("document.getElementById('%1').click();").arg(elementId));
}

// Answers every save-file dialog: with `path` (or cancels it when `path` is
// empty), recording its title and the window it belongs to.
class SaveDialogCatcher : public QObject
{
public:
    explicit SaveDialogCatcher(const QString& path) : path(path)
    {
        timer.setInterval(20);
        connect(&timer, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(widget);
                if (!dialog || !dialog->isVisible() || answered.contains(dialog))
                    continue;
                answered << dialog;
                titles << dialog->windowTitle();
                owners << dialog->parentWidget();
                proposed << dialog->selectedFiles().value(0);
                if (this->path.isEmpty()) {
                    dialog->reject();
                } else {
                    chosen << chooseFile(dialog, this->path);
                }
            }
        });
        timer.start();
    }

    QStringList titles;
    QList<QPointer<QWidget>> owners;
    QStringList proposed;
    // What each dialog answered.
    QStringList chosen;

private:
    QString path;
    QList<QPointer<QFileDialog>> answered;
    QTimer timer;
};

} // namespace webtest

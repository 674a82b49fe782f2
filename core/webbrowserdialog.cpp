#include "webbrowserdialog.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineProfile>

QWebEngineView* WebEngineView::createWindow(QWebEnginePage::WebWindowType type)
{
    if (type == QWebEnginePage::WebBrowserTab)
        return this;
    return QWebEngineView::createWindow(type);
}

WebBrowserDialog::WebBrowserDialog(QWidget* parent) : QDialog(parent)
{
    m_view = new WebEngineView(this);
    m_view->setPage(new QWebEnginePage(QWebEngineProfile::defaultProfile(), m_view));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    connect(m_view, &QWebEngineView::urlChanged, this, &WebBrowserDialog::onUrlChanged);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view, 1);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(5, 5, 5, 5);
    row->addStretch(1);
    auto* close = new QPushButton("Закрыть окно", this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(close);
    layout->addLayout(row);
}

void WebBrowserDialog::openUrl(const QString& url)
{
    m_view->load(QUrl(url));
    setModal(true);
    showMaximized();
    exec();
}

void WebBrowserDialog::onUrlChanged(const QUrl& url)
{
    const QString address = url.toString();
    qDebug().noquote() << address;
    if (address.contains("referer=/site/sync") || address.contains("referer=close"))
        QTimer::singleShot(100, this, &QDialog::close);
}

/*
 * Lets the user pick a date and time in a frameless modal dialog and reports the choice by signal.
 * The digits pass through without conversion: openDialog copies them into an editor set to UTC,
 * and the select button reads them back and gives them to wallclock::at. One editor serves every
 * opening, so a valid time passed to openDialog replaces the previous reading.
 */
#include "selectarchivedialog.h"

#include "wallclock.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SelectArchiveDialog::SelectArchiveDialog() : QDialog(nullptr)
{
    setObjectName(tr("default"));
    // Only the dialog carries the name "default", so only its own rule applies.
    setStyleSheet("QDialog#default {background: #ffffff; border: 2px solid #eeeeee;} "
                  "QLineEdit#default {border: 1px solid #c5c5c5; min-height: 20px; padding: 3px;} "
                  "QPushButton#default {padding: 5px; background: #1b2935; color: #ffffff; font-size: 14px; "
                  "border: 0px; border-radius: 2px;}");
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(25, 25, 25, 25);
    layout->setSpacing(5);
    layout->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel("Перейти к архиву");
    title->setTextFormat(Qt::PlainText);
    layout->addWidget(title);

    // The editor holds the reading as it is: no zone of this machine may
    // refuse or move a time of day.
    dateTimeEdit = new QDateTimeEdit();
    dateTimeEdit->setTimeSpec(Qt::UTC);
    const QDateTime now = QDateTime::currentDateTime();
    // Relabels the local digits as UTC: 14:30 here is shown as 14:30.
    dateTimeEdit->setDateTime(QDateTime(now.date(), now.time(), Qt::UTC));
    dateTimeEdit->setDisplayFormat("dd.MM.yyyy hh:mm:ss");
    layout->addWidget(dateTimeEdit);
    layout->addSpacing(10);

    auto* buttons = new QVBoxLayout();
    auto* select = new QPushButton(tr("Перейти"));
    connect(select, &QPushButton::clicked, this, &SelectArchiveDialog::onSelectButtonClicked);
    buttons->addWidget(select, 1);
    auto* close = new QPushButton(tr("Закрыть"));
    connect(close, &QPushButton::clicked, this, &SelectArchiveDialog::onCloseButtonClicked);
    buttons->addWidget(close, 1);
    layout->addLayout(buttons);
}

void SelectArchiveDialog::openDialog(int cameraID, QDateTime dateTime)
{
    Q_UNUSED(cameraID);
    // Date and time are taken apart so that the source's own zone is dropped, not converted.
    dateTimeEdit->setDateTime(QDateTime(dateTime.date(), dateTime.time(), Qt::UTC));
    exec();
}

void SelectArchiveDialog::onSelectButtonClicked()
{
    const QDateTime reading = dateTimeEdit->dateTime();
    // Emitted before accept(), so directly connected slots run before exec() returns.
    emit dateTimeSelected(wallclock::at(reading.date(), reading.time()));
    accept();
}

void SelectArchiveDialog::onCloseButtonClicked()
{
    reject();
}

/*
 * Builds the archive side panel and passes between its controls and the rest of the program. A day
 * column holds the calendar, clock, playback and tool buttons; a timeline column is added beside
 * it unless a setting leaves it out, so code here tests timeline before using it. Times picked in
 * the calendar, timeline, date dialog or with the online button leave as dateTimeSelected. The
 * position being played comes back through translationTimeChanged, which refreshes calendar,
 * labels, speed row and timeline and stores the camera id that the download and date dialogs use.
 */
#include "archivepanel.h"

#include "apiclient.h"
#include "archivehost.h"
#include "archivetimeline.h"
#include "constants.h"
#include "downloaddialog.h"
#include "downloadmanagerdialog.h"
#include "helper.h"
#include "playaudiodialog.h"
#include "selectarchivedialog.h"
#include "settingkeys.h"
#include "wallclock.h"
#include "webbrowserdialog.h"

#include <QCalendarWidget>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTextCharFormat>
#include <QVBoxLayout>

namespace {

const QString kToolButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; "
                                 "background-color: #26333f;} "
                                 "QPushButton:checked {background-color: #616c75; image: none; border: 0px;}";
const QString kFindButtonStyle =
    "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; background-color: #26333f;}";
const QString kPlayButtonStyle =
    "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; background-color: #26333f;}";
const QString kHidePanelStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; background-color: #26333f;} "
                                "QPushButton:checked {background-color: #616c75; image: none;}";
const QString kTimelineButtonStyle = "QPushButton {qproperty-icon: url(%1); border: 0px; "
                                     "border-top: 1px solid #36434f; background-color: #26333f;}";
const QString kOnlineLiveStyle = "QPushButton {background-color: transparent; color: #ffffff; font-size: 12px; "
                                 "padding-left: 15px; padding-right: 15px; border: 0px; border-radius: 2px; "
                                 "background-image: none;}";
const QString kOnlineArchiveStyle = "QPushButton {background-color: #26333f; color: #ffffff; font-size: 12px; "
                                    "padding-left: 15px; padding-right: 15px; border: 0px; border-radius: 2px; "
                                    "background-image: url(:/images/right-arrow-2.png); "
                                    "background-position: right center; background-origin: content; "
                                    "background-repeat: no-repeat;}";
const QString kSpeedButtonStyle =
    "QPushButton {qproperty-icon: url(%1); border: 0px; border-radius: 2px; background-color: #26333f;}";

// Both lists are indexed from 0 while QDate counts days and months from 1, so lookups subtract 1.
// The months are in the genitive, as they follow a day number.
const QStringList kWeekdays = {"понедельник", "вторник", "среда", "четверг", "пятница", "суббота", "воскресенье"};
const QStringList kMonths = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                             "июля",   "августа", "сентября", "октября", "ноября", "декабря"};

QLabel* plainLabel(const QString& text, const QString& style)
{
    // The label has no parent here; the layout it is added to gives it one, and with that an
    // owner.
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(style);
    return label;
}

} // namespace

ArchivePanel::ArchivePanel(ArchiveHost* host) : QWidget(nullptr), host(host)
{
    setFixedWidth(330);
    setObjectName("ArchivePanel");
    // A QWidget subclass paints a style sheet's border and background only with this attribute.
    // The selector by object name below keeps the border off the child widgets.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("QWidget#ArchivePanel {border-right: 1px solid #26333f;}");
    auto* panelLayout = new QHBoxLayout(this);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);

    leftColumn = new QWidget();
    leftColumn->setObjectName("archive-day-column");
    leftColumn->setAttribute(Qt::WA_StyledBackground, true);
    leftColumn->setStyleSheet("QWidget#archive-day-column {background-color: #1b2935;}");
    leftColumn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    dayLayout = new QVBoxLayout(leftColumn);
    dayLayout->setContentsMargins(0, 0, 0, 0);
    dayLayout->setSpacing(0);
    dayLayout->setAlignment(Qt::AlignCenter);
    panelLayout->addWidget(leftColumn);

    calendar = new QCalendarWidget();
    calendar->setLocale(QLocale(QLocale::Russian, QLocale::Russia));
    connect(calendar, &QCalendarWidget::clicked, this, &ArchivePanel::calendarClicked);
    calendar->setFixedHeight(300);
    // The calendar's day grid is an internal child with no accessor, so it is looked up by type
    // and left alone if not found.
    if (auto* view = calendar->findChild<QTableView*>()) {
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        view->horizontalHeader()->setDefaultSectionSize(40);
    }
    calendar->setStyleSheet(
        "QCalendarWidget QAbstractItemView:enabled {background-color: #26333f; "
        "selection-background-color: #616c75; selection-color: #ffffff;} "
        "QCalendarWidget QToolButton#qt_calendar_nextmonth {qproperty-icon: url(:/images/right-arrow.png);} "
        "QCalendarWidget QToolButton#qt_calendar_prevmonth {qproperty-icon: url(:/images/left-arrow.png);} "
        "QCalendarWidget QToolButton#qt_calendar_monthbutton, "
        "QCalendarWidget QToolButton#qt_calendar_yearbutton {color: #ffffff;} "
        "QCalendarWidget QMenu {color: #ffffff; border: 1px solid #ffffff;}");
    QTextCharFormat header;
    header.setBackground(QColor("#111926"));
    header.setForeground(Qt::white);
    calendar->setHeaderTextFormat(header);
    QTextCharFormat weekday;
    weekday.setForeground(Qt::white);
    // The calendar shows weekend days in red by default; setting a format for all seven days makes
    // them white too.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
        calendar->setWeekdayTextFormat(Qt::DayOfWeek(day), weekday);
    calendar->setGridVisible(true);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    dayLayout->addWidget(calendar);
    buildEventsWidget();

    dateLabel = plainLabel("", "QLabel {color: #ffffff; font-size: 14px; margin-top: 20px;}");
    dayLayout->addWidget(dateLabel);

    auto* clockRow = new QHBoxLayout();
    clockRow->setContentsMargins(0, 0, 0, 0);
    clockRow->setSpacing(4);
    clockRow->addStretch();
    // An empty twin of the 24x24 button to the right of the clock: with equal widths on both sides
    // the time stays in the middle of the row.
    auto* balance = new QWidget();
    balance->setFixedSize(24, 24);
    clockRow->addWidget(balance);
    timeLabel = plainLabel("00:00:00", "QLabel {color: #ffffff; font-size: 40px;}");
    clockRow->addWidget(timeLabel);
    auto* gotoButton = new QPushButton("...");
    gotoButton->setFixedSize(24, 24);
    gotoButton->setToolTip("Выбрать дату и время");
    gotoButton->setStyleSheet("QPushButton {color: #ffffff; font-size: 14px; background-color: #26333f; "
                              "border: 0px; border-radius: 2px;}");
    connect(gotoButton, &QPushButton::clicked, this, &ArchivePanel::gotoButtonClicked);
    clockRow->addWidget(gotoButton);
    clockRow->addStretch();
    dayLayout->addLayout(clockRow);

    auto* liveRow = new QHBoxLayout();
    liveRow->addStretch();
    onlineButton = new QPushButton("онлайн");
    onlineButton->setFixedSize(100, 25);
    onlineButton->setStyleSheet(kOnlineLiveStyle);
    connect(onlineButton, &QPushButton::clicked, this, &ArchivePanel::onlineButtonClicked);
    liveRow->addWidget(onlineButton);
    liveRow->addStretch();
    dayLayout->addLayout(liveRow);

    speedLayout = new QHBoxLayout();
    speedLayout->setContentsMargins(0, 0, 0, 0);
    dayLayout->addLayout(speedLayout);

    auto* transport = new QHBoxLayout();
    transport->setContentsMargins(0, 20, 0, 0);
    transport->setSpacing(5);
    // The rows are created here but filled by buildToolRows. They join dayLayout after the
    // transport row, which places them below it.
    QHBoxLayout* tools[3];
    for (QHBoxLayout*& row : tools) {
        row = new QHBoxLayout();
        row->setContentsMargins(0, 5, 0, 0);
        row->setSpacing(5);
    }
    buildToolRows(transport, tools[0], tools[1], tools[2]);
    dayLayout->addLayout(transport);
    for (QHBoxLayout* row : tools)
        dayLayout->addLayout(row);
    dayLayout->addStretch();

    if (!settingkeys::backgroundTimelineOn.get())
        buildTimelineColumn(panelLayout);

    // The application setting's key is the translation of its own name.
    if (settingkeys::hideTimer.get()) {
        // The calendar is item 0, so index 1 puts the gap directly beneath it. The labels are
        // hidden rather than left out because translationTimeChanged still writes to them.
        dayLayout->insertSpacing(1, 10);
        dateLabel->hide();
        timeLabel->hide();
    }
    // Gives the play button its first icon, the pause one. It has to come after buildToolRows,
    // which creates the button.
    translationPaused(false);
}

// Makes a button, wires its click to the given member and appends it to the row. With a null row
// the button is returned without a parent and the caller must place it. An empty style selects the
// common tool style; either way %1 in the style is replaced by the icon path.
QPushButton* ArchivePanel::addToolButton(QHBoxLayout* row, const QString& toolTip, const QString& icon,
                                         void (ArchivePanel::*onClick)(), const QString& style)
{
    auto* button = new QPushButton();
    button->setToolTip(toolTip);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    button->setStyleSheet((style.isEmpty() ? kToolButtonStyle : style).arg(icon));
    connect(button, &QPushButton::clicked, this, onClick);
    if (row)
        row->addWidget(button);
    return button;
}

void ArchivePanel::buildToolRows(QHBoxLayout* transport, QHBoxLayout* tools1, QHBoxLayout* tools2,
                                 QHBoxLayout* tools3)
{
    transport->addStretch();
    playButton = new QPushButton();
    playButton->setIconSize(QSize(16, 16));
    playButton->setFixedSize(36, 36);
    connect(playButton, &QPushButton::clicked, this, &ArchivePanel::playButtonClicked);
    transport->addWidget(playButton);
    fullscreenButton = addToolButton(transport, "Открыть на полный экран", ":/images/fullscreen-button.png",
                                     &ArchivePanel::fullscreenButtonClicked);
    // The map button needs both settings to agree: one must not hide it and the other must allow
    // it.
    if (!settingkeys::hideMapButton.get() && settingkeys::isButtonMapVisible.get())
        addToolButton(transport, "Карта", ":/images/map-button.png", &ArchivePanel::mapButtonClicked);
    addToolButton(transport, "Скачать запись", ":/images/download-button.png", &ArchivePanel::downloadButtonClicked);
    transport->addStretch();

    tools1->addStretch();
    addToolButton(tools1, "Профили экрана", ":/images/list-button.png", &ArchivePanel::profileButtonClicked);
    // The name ratioButtonClicked is shared by this slot without arguments and a signal carrying a
    // bool, so the overload has to be picked explicitly.
    ratioButton = addToolButton(tools1, "Сохранять пропорции изображения", ":/images/ratio-icon.png",
                                qOverload<>(&ArchivePanel::ratioButtonClicked));
    ratioButton->setCheckable(true);
    // setChecked does not emit clicked, so restoring the stored state here sends no ratio signal.
    ratioButton->setChecked(settingkeys::keepRatio.get());
    if (settingkeys::isButtonEventVisible.get())
        addToolButton(tools1, "События", ":/images/events-button.png", &ArchivePanel::eventsButtonClicked);
    addToolButton(tools1, "Помощь", ":/images/help-button.png", &ArchivePanel::helpButtonClicked);
    tools1->addStretch();

    // The two rows are remembered because setCameras empties and refills them when the need for
    // the sound button changes.
    lowerRow = tools2;
    thirdRow = tools3;
    buildLowerToolRows(false);
}

// Adds or removes the sound button as the camera list gains or loses an intercom. The lower rows
// are rebuilt whole, since the number of buttons in the second row decides where the later ones
// go.
void ArchivePanel::setCameras(const CameraList& cameras)
{
    const bool intercom = cameras.hasIntercom();
    // A non-null playAudioButton records that the rows were last built with the sound button, so a
    // list that changes nothing here costs no rebuild.
    if (intercom == (playAudioButton != nullptr))
        return;
    for (QHBoxLayout* row : {lowerRow, thirdRow}) {
        // takeAt hands the item over, and deleting a layout item does not delete its widget, so
        // both are deleted. For a stretch, widget() is null and the first delete does nothing.
        while (QLayoutItem* item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    // The button was deleted with its row, and buildLowerToolRows assigns the pointer only when
    // there is an intercom, so it must be cleared first.
    playAudioButton = nullptr;
    buildLowerToolRows(intercom);
}

void ArchivePanel::playaudioButtonClicked()
{
    PlayAudioDialog dialog(nullptr);
    dialog.openDialog(host->shownCameras());
}

// Fills the second tool row, and the third when the second is full. Both rows must be empty on
// entry. The number of items in the second row, stretches included, steers the placement, so an
// added or removed item also affects the tests for 5 and 6 below.
void ArchivePanel::buildLowerToolRows(bool intercom)
{
    QHBoxLayout* tools2 = lowerRow;
    QHBoxLayout* tools3 = thirdRow;
    tools2->addStretch();
    if (intercom) {
        playAudioButton = addToolButton(tools2, "Воспроизвести звук", ":/images/intercom-button.png",
                                        &ArchivePanel::playaudioButtonClicked);
    }
    addToolButton(tools2, "Настройки", ":/images/settings_button.png", &ArchivePanel::settingsButtonClicked);
    // The portal, alarm screen and plans buttons depend on their addresses: with an empty one the
    // button is not made.
    if (!APIClient::GetDefaultPortalUrl().isEmpty()) {
        addToolButton(tools2, "Доступ к серверу", ":/images/settings_button2.png",
                      &ArchivePanel::cameraSettingsButtonClicked);
    }
    if (!APIClient::getEventSourceAddress().isEmpty())
        addToolButton(tools2, "Тревожный экран", ":/images/warning_screen.png", &ArchivePanel::warningScreen);

    // The plans and find buttons go to the second row while it has room,
    // else to a third row of their own.
    const auto place = [&](QPushButton* button, bool thirdRow) {
        if (!thirdRow) {
            tools2->addWidget(button);
            tools2->addStretch();
            return;
        }
        // With the sound, portal and alarm buttons present, the row holds 5 items: the opening
        // stretch and four buttons. The closing stretch added here makes 6, so a second call does
        // not add another.
        if (tools2->count() == 5)
            tools2->addStretch();
        tools3->addStretch();
        tools3->addWidget(button);
        tools3->addStretch();
    };
    if (!APIClient::SchemaURL().isEmpty()) {
        place(addToolButton(nullptr, "Планы объекта", ":/images/building_plan.png", &ArchivePanel::schemaButtonClicked),
              tools2->count() == 5);
    }
    // A count of 6 covers a row already closed: one stretch, three buttons, then the plans button
    // and its stretch give 6, and the find button goes to the third row. Making the button with a
    // null row changes no count, so it does not matter which argument is evaluated first.
    place(addToolButton(nullptr, "Найти камеру", ":/images/find-icon.png", &ArchivePanel::findButtonClicked,
                        kFindButtonStyle),
          tools2->count() == 5 || tools2->count() == 6);
}

void ArchivePanel::buildTimelineColumn(QHBoxLayout* panelLayout)
{
    auto* column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    timeline = new ArchiveTimeline();
    auto* buttons = new QGridLayout();
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    hidePanelButton = new QPushButton();
    hidePanelButton->setFixedSize(50, 25);
    hidePanelButton->setIconSize(QSize(12, 12));
    hidePanelButton->setStyleSheet(kHidePanelStyle.arg(":/images/left-double-chevron.png"));
    connect(hidePanelButton, &QPushButton::clicked, this, &ArchivePanel::hidePanelButtonClicked);
    // Spans both grid columns: its width of 50 equals the two 25 wide zoom buttons beneath.
    buttons->addWidget(hidePanelButton, 0, 0, 1, 2);
    // Each entry ties an icon and a grid cell to an ArchiveTimeline member; the clicks go straight
    // to the timeline without passing through the panel.
    const struct {
        const char* icon;
        int row;
        int column;
        void (ArchiveTimeline::*action)();
    } zoomButtons[] = {
        {":/images/minus-button.png", 1, 0, &ArchiveTimeline::zoomOut},
        {":/images/up-chevron.png", 1, 1, &ArchiveTimeline::up},
        {":/images/plus-button.png", 2, 0, &ArchiveTimeline::zoomIn},
        {":/images/down-chevron.png", 2, 1, &ArchiveTimeline::down},
    };
    for (const auto& zoom : zoomButtons) {
        auto* button = new QPushButton();
        button->setFixedSize(25, 25);
        button->setIconSize(QSize(12, 12));
        button->setStyleSheet(kTimelineButtonStyle.arg(zoom.icon));
        connect(button, &QPushButton::clicked, timeline, zoom.action);
        buttons->addWidget(button, zoom.row, zoom.column);
    }
    column->addLayout(buttons);

    auto* topStrip = new QWidget();
    topStrip->setObjectName("timeline-strip");
    topStrip->setFixedHeight(5);
    topStrip->setAttribute(Qt::WA_StyledBackground, true);
    topStrip->setStyleSheet("QWidget {background-color: #26333f; border-top: 1px solid #36434f;}");
    column->addWidget(topStrip);
    column->addWidget(timeline);
    auto* bottomStrip = new QWidget();
    bottomStrip->setFixedHeight(5);
    bottomStrip->setAttribute(Qt::WA_StyledBackground, true);
    bottomStrip->setStyleSheet("QWidget {background-color: #26333f;}");
    column->addWidget(bottomStrip);
    panelLayout->addLayout(column);

    // timeSelected brings a time of day, to be joined with the calendar's day, while
    // nextDayTimeSelected brings a complete date and time.
    connect(timeline, &ArchiveTimeline::timeSelected, this, &ArchivePanel::archiveTimelineTimeSelected);
    connect(timeline, &ArchiveTimeline::nextDayTimeSelected, this, &ArchivePanel::archiveTimelineDateSelected);
    connect(timeline, &ArchiveTimeline::showEvents, this, &ArchivePanel::showEvents);
    connect(timeline, &ArchiveTimeline::hideEvents, this, &ArchivePanel::hideEvents);
    connect(timeline, &ArchiveTimeline::newEventsLoaded, this, &ArchivePanel::timelineNewEventsLoaded);
}

// --- what the main window tells ---------------------------------------------------------------

void ArchivePanel::translationTimeChanged(int cameraID, QDateTime newTime, bool isOnline)
{
    currentCameraID = cameraID;
    // An invalid time leaves the calendar, date and clock as they were; the camera id, online
    // button, speed row and timeline are still updated.
    if (newTime.isValid()) {
        const QDate day = newTime.date();
        // Selecting a date from code does not emit clicked, so following the playback does not
        // send a new dateTimeSelected.
        if (calendar->selectedDate() != day)
            calendar->setSelectedDate(day);
        // For Tuesday 5 March, dayOfWeek() is 2 and month() is 3, so indexes 1 and 2 give
        // "вторник, 5 марта".
        dateLabel->setText(QString("%1, %2").arg(kWeekdays.value(day.dayOfWeek() - 1),
                                                 QString("%1 %2").arg(day.day()).arg(kMonths.value(day.month() - 1))));
        timeLabel->setText(newTime.time().toString("hh:mm:ss"));
    }
    if (isOnline) {
        onlineButton->setStyleSheet(kOnlineLiveStyle);
        clearSpeedRow();
    } else {
        onlineButton->setStyleSheet(kOnlineArchiveStyle);
        // Speed controls added earlier stay until the next live update.
        if (speedLayout->count() == 0 && speedButtonsEnabled)
            fillSpeedRow();
    }
    if (timeline)
        timeline->updateTime(cameraID, newTime);
}

void ArchivePanel::fillSpeedRow()
{
    const auto speedButton = [this](const QString& name, const QString& icon, void (ArchivePanel::*onClick)()) {
        auto* button = new QPushButton();
        button->setObjectName(name);
        button->setIconSize(QSize(12, 12));
        button->setFixedSize(25, 25);
        button->setStyleSheet(kSpeedButtonStyle.arg(icon));
        connect(button, &QPushButton::clicked, this, onClick);
        speedLayout->addWidget(button);
    };
    // The margin exists only while the row has buttons; clearSpeedRow sets it back to 0 so that an
    // empty row takes no height.
    speedLayout->setContentsMargins(0, 10, 0, 0);
    speedLayout->setSpacing(10);
    speedLayout->addStretch();
    speedButton("speed-down-button", ICON_SPEED_DOWN, &ArchivePanel::speedDownButtonClicked);
    // The label starts at x1 whatever the actual speed is; translationSpeedChanged corrects it at
    // the next report.
    speedLabel = plainLabel("x1", "QLabel {color: #ffffff; font-size: 12px;}");
    speedLabel->setObjectName("speed-label");
    speedLayout->addWidget(speedLabel);
    speedButton("speed-up-button", ICON_SPEED_UP, &ArchivePanel::speedUpButtonClicked);
    speedLayout->addStretch();
}

void ArchivePanel::clearSpeedRow()
{
    while (QLayoutItem* item = speedLayout->takeAt(0)) {
        // A click on a speed button may be what led here: its widget goes
        // once that click has been handled.
        if (QWidget* widget = item->widget()) {
            // deleteLater leaves the widget alive as a child of the column for a while, so it is
            // hidden now to keep it from being drawn outside the layout.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    speedLayout->setContentsMargins(0, 0, 0, 0);
    // The label itself may still exist until the event loop deletes it. Clearing the pointer now
    // makes translationSpeedChanged ignore speeds reported in between.
    speedLabel = nullptr;
}

void ArchivePanel::translationSpeedChanged(double newSpeed)
{
    // No label means no speed row is shown. Zero and negative speeds are turned away here, which
    // also keeps 1 / newSpeed below defined.
    if (!speedLabel || newSpeed <= 0)
        return;
    // Speeds below 1 are shown as a fraction: 0.25 gives 1 / 0.25 = 4 and the text "x1/4", while
    // 1.5 gives "x1.5".
    if (newSpeed >= 1)
        speedLabel->setText(QString("x%1").arg(QString::number(newSpeed, 'g', -1)));
    else
        speedLabel->setText(QString("x1/%1").arg(QString::number(1 / newSpeed, 'g', -1)));
}

void ArchivePanel::translationPaused(bool paused)
{
    // The icon shows what a click would do, not the present state: paused playback shows the play
    // icon.
    playButton->setStyleSheet(kPlayButtonStyle.arg(paused ? ICON_PLAY : ICON_PAUSE));
}

void ArchivePanel::updateCurrentTime(QDateTime time)
{
    if (timeline)
        timeline->updateCurrentTime(time);
}

void ArchivePanel::setCameraPermanentQuota(long quota)
{
    if (timeline)
        timeline->setCameraPermanentQuota(quota);
}

void ArchivePanel::nextEvent(QDateTime time)
{
    if (timeline)
        timeline->nextEvent(time);
}

// --- choosing a time ---------------------------------------------------------------------------

QDateTime ArchivePanel::onSelectedDay(const QTime& time) const
{
    // The day comes from the calendar's selection, which translationTimeChanged moves along with
    // playback, so a bare time refers to the day being played unless the user has picked another.
    return wallclock::at(calendar->selectedDate(), time);
}

void ArchivePanel::calendarClicked(QDate date)
{
    Q_UNUSED(date);
    // The clicked day is already the calendar's selection, so it is read from there and joined
    // with midnight.
    emit dateTimeSelected(onSelectedDay(QTime(0, 0)));
}

void ArchivePanel::archiveTimelineTimeSelected(QTime time)
{
    emit dateTimeSelected(onSelectedDay(time));
}

void ArchivePanel::archiveTimelineDateSelected(QDateTime date)
{
    // The timeline supplies the date itself here, so the calendar's selected day is not mixed in.
    emit dateTimeSelected(date);
}

void ArchivePanel::onlineButtonClicked()
{
    // The online button sends an invalid QDateTime: there is no moment in the archive to go to.
    emit dateTimeSelected(QDateTime());
}

void ArchivePanel::downloadButtonClicked()
{
    QMenu menu;
    QAction* download = menu.addAction("Скачать запись");
    QAction* manager = menu.addAction("Менеджер загрузок");
    // menu.exec runs its own event loop, in which the panel may be destroyed. The guarded pointer
    // is tested before a member is touched again.
    QPointer<ArchivePanel> self(this);
    QAction* chosen = menu.exec(QCursor::pos());
    if (!self)
        return;
    // A menu closed without a choice returns null, which matches neither action.
    if (chosen == download)
        openDownloadDialog();
    else if (chosen == manager)
        openDownloadManager();
}

void ArchivePanel::openDownloadDialog()
{
    // The name is looked up among all cameras of the account, so it is found even when a filter
    // hides the camera.
    const QString cameraName = host->getCameras().name(currentCameraID);
    // Without a timeline the current time of day stands in for the cursor. An invalid cursor time
    // becomes midnight of the selected day below.
    const QTime time = timeline ? timeline->getCursorTime() : QTime::currentTime();
    // Deleted later: it may still ask for the manager window once the
    // event loop runs again.
    auto* dialog = new DownloadDialog();
    connect(dialog, &DownloadDialog::openDownloadManager, this, &ArchivePanel::openDownloadManager);
    dialog->openDialog(currentCameraID, cameraName, onSelectedDay(time.isValid() ? time : QTime(0, 0)));
    dialog->deleteLater();
}

void ArchivePanel::openDownloadManager()
{
    // The pointer doubles as the open flag: while it is set, further requests do nothing. onClose
    // clears it, so the next request makes a new window.
    if (downloadManager)
        return;
    downloadManager = new DownloadManagerDialog(this);
    connect(downloadManager, &DownloadManagerDialog::onClose, this, [this] { downloadManager = nullptr; });
    downloadManager->loadGeometry();
    downloadManager->show();
}

void ArchivePanel::gotoButtonClicked()
{
    const QTime time = timeline ? timeline->getCursorTime() : QTime::currentTime();
    SelectArchiveDialog dialog;
    // Connected signal to signal: the dialog's choice leaves the panel as its own dateTimeSelected
    // with no slot in between.
    connect(&dialog, &SelectArchiveDialog::dateTimeSelected, this, &ArchivePanel::dateTimeSelected);
    dialog.openDialog(currentCameraID, onSelectedDay(time.isValid() ? time : QTime(0, 0)));
}

void ArchivePanel::ratioButtonClicked()
{
    // A checkable button changes its state before clicked is emitted, so isChecked() already gives
    // the new setting.
    emit ratioButtonClicked(ratioButton->isChecked());
}

void ArchivePanel::fullscreenButtonClicked()
{
    emit fullscreen();
}

void ArchivePanel::findButtonClicked()
{
    host->openFindCameraDialog();
}

void ArchivePanel::hidePanelButtonClicked()
{
    // A day column of zero width is the collapsed state; no separate flag is kept. With a 280 wide
    // column and a 50 wide timeline, collapsing takes the panel to 50 and expanding brings it back
    // to 50 + 280 = 330.
    if (leftColumn->width() <= 0) {
        if (timeline)
            setFixedWidth(timeline->width() + savedLeftWidth);
        leftColumn->setFixedWidth(savedLeftWidth);
        hidePanelButton->setStyleSheet(kHidePanelStyle.arg(":/images/left-double-chevron.png"));
    } else {
        // The width must be read before the column is set to 0, as expanding relies on the saved
        // value.
        savedLeftWidth = leftColumn->width();
        leftColumn->setFixedWidth(0);
        if (timeline)
            setFixedWidth(timeline->width());
        hidePanelButton->setStyleSheet(kHidePanelStyle.arg(":/images/right-double-chevron.png"));
    }
}

void ArchivePanel::cameraSettingsButtonClicked()
{
    // The portal's own pages, logged in; an archive link of a page opens a
    // preview while the browser stays open.
    auto* browser = new WebBrowserDialog(window());
    // The lambda captures the host pointer, not the panel, and the connection ends with the
    // browser, so opening a preview does not touch the panel.
    ArchiveHost* archiveHost = host;
    connect(browser, &WebBrowserDialog::openArchive, browser,
            [archiveHost](int cameraID, QDateTime at) { archiveHost->openArchivePreview(cameraID, at); });
    // The pages run an event loop of their own in which the panel may go, and host is a member, so
    // the reload happens only if the panel still exists.
    QPointer<ArchivePanel> self(this);
    browser->openStartPage();
    delete browser;
    if (self)
        host->reloadScreens();
}

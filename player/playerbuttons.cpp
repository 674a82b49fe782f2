/*
 * Draws the camera title and runs the sound, zoom and PTZ buttons that sit with it. The zoom and
 * PTZ buttons each own a frameless panel: a click shows or hides it according to the checked
 * state, and hiding the panel unchecks the button again. Zoom presses leave as a signal, whereas
 * PTZ presses and releases enter a queue guarded by a mutex. The head of that queue is the command
 * under way; it is removed when its call has returned, and a short timer then starts the next one.
 */
#include "playerbuttons.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "apiclient.h"

// The player's icons are compiled into this library.
static void initPlayerResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this function stands at file scope,
    // ahead of the anonymous one. The flag has no lock and relies on widgets being created on the
    // GUI thread.
    static bool done = false;
    if (!done) {
        Q_INIT_RESOURCE(player);
        done = true;
    }
}

namespace {

// The selector matches the class name from the meta-object, so renaming PopupFrame or dropping its
// Q_OBJECT would lose the panel's colours.
const char* popupStyle = "PopupFrame {background-color: #26333f; border: 0px;}";

QString panelButtonStyle(const QString& icon)
{
    return QString("QPushButton {qproperty-icon: url(%1); background-color: rgba(0,0,0,0%);} "
                   "QPushButton:hover {background-color: #616c75;}")
        .arg(icon);
}

// Common look of every button on a pop-up panel; `side` is its square size.
void setUpPanelButton(QPushButton* button, const QString& icon, int side)
{
    // The panel buttons hold no state of their own: they cannot be checked and do not exclude each
    // other.
    button->setAutoExclusive(false);
    button->setCheckable(false);
    button->setIconSize(QSize(12, 12));
    button->setFixedSize(side, side);
    button->setStyleSheet(panelButtonStyle(icon));
    button->setCursor(Qt::PointingHandCursor);
}

// Returns a hidden panel and hands its layout back through `layout`. The panel is a child of
// `owner` and is deleted with it, although Qt::Tool makes it a window with screen coordinates. The
// resources are registered here, before a panel button's style sheet names an icon.
PopupFrame* makePopup(QWidget* owner, QVBoxLayout*& layout)
{
    initPlayerResources();
    auto* popup = new PopupFrame(owner, Qt::Tool | Qt::FramelessWindowHint);
    // Opening the panel by mouse must not take the keyboard focus through the frame.
    popup->setFocusPolicy(Qt::NoFocus);
    popup->setStyleSheet(popupStyle);
    layout = new QVBoxLayout(popup);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return popup;
}

QHBoxLayout* makeRow()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return row;
}

} // namespace

// ---------------------------------------------------------------- title bar

PlayerButtonsWidget::PlayerButtonsWidget(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
}

PlayerButtonsWidget::~PlayerButtonsWidget() = default;

TitleLabel::TitleLabel(QWidget* parent) : QLabel(parent)
{
    // Both the label and the static text are set to plain text, so a camera name such as
    // "<b>1</b>" is shown literally and not read as markup.
    setTextFormat(Qt::PlainText);
    laidOut.setTextFormat(Qt::PlainText);
    laidOut.setPerformanceHint(QStaticText::AggressiveCaching);
}

TitleLabel::~TitleLabel() = default;

void TitleLabel::paintEvent(QPaintEvent*)
{
    // What a plain-text label paints (its style sheet has no background or
    // border): the text aligned in the contents, cut at their edges.
    if (text() != laidOutText || font() != laidOutFont) {
        laidOutText = text();
        laidOutFont = font();
        laidOut.setText(laidOutText);
        laidOut.prepare(QTransform(), laidOutFont);
    }
    if (laidOutText.isEmpty())
        return;
    // The label's margin and, with a frame (a style sheet gives one), its
    // indent of half an "x" on the aligned side.
    QRect contents = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    // Resolves the alignment for right-to-left layouts first, so that the left and right tests
    // below mean the sides on the screen.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int indentPx = indent();
    // A negative indent means that none was set. With an "x" 8 pixels wide and no margin, the text
    // moves 4 pixels in from the aligned side.
    if (indentPx < 0 && frameWidth() > 0)
        indentPx = QFontMetrics(laidOutFont).horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    if (indentPx > 0) {
        if (align & Qt::AlignLeft)
            contents.setLeft(contents.left() + indentPx);
        if (align & Qt::AlignRight)
            contents.setRight(contents.right() - indentPx);
        if (align & Qt::AlignTop)
            contents.setTop(contents.top() + indentPx);
        if (align & Qt::AlignBottom)
            contents.setBottom(contents.bottom() - indentPx);
    }
    // A text larger than the contents gives a rectangle that reaches beyond them, which is why the
    // painter is clipped to `contents`.
    const QRect place = QStyle::alignedRect(layoutDirection(), align, laidOut.size().toSize(), contents);
    QPainter painter(this);
    painter.setClipRect(contents);
    painter.setFont(laidOutFont);
    painter.setPen(QPen(palette().brush(foregroundRole()), 1));
    // drawStaticText() takes the top left corner of the text, not its baseline as drawText() does
    // with a point.
    painter.drawStaticText(place.topLeft(), laidOut);
}

void PlayerButtonsWidget::mouseMoveEvent(QMouseEvent* event)
{
    // QWidget's handler ignores the event, and Qt passes an ignored mouse event on to the parent.
    // Accepting it here would hide the moves from the parent.
    QWidget::mouseMoveEvent(event);
}

// ---------------------------------------------------------------- audio button

AudioButton::AudioButton(QWidget* parent) : QPushButton(parent) {}

AudioButton::~AudioButton() = default;

void AudioButton::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
}

void AudioButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
}

// ---------------------------------------------------------------- pop-up panel

PopupFrame::PopupFrame(QWidget* parent, Qt::WindowFlags flags) : QFrame(parent, flags) {}

PopupFrame::~PopupFrame() = default;

void PopupFrame::hideEvent(QHideEvent*)
{
    // Sent however the panel came to be hidden, so the owning button can follow without knowing
    // the cause.
    emit wasHidden();
}

// ---------------------------------------------------------------- zoom button

ZoomButton::ZoomButton(QWidget* parent) : QPushButton(parent)
{
    QVBoxLayout* layout = nullptr;
    popup = makePopup(this, layout);
    // Two square buttons of the panel's width, 30 by 30, fill the 60 pixels of height exactly.
    popup->setGeometry(0, 0, 30, 60);
    const int side = popup->width();

    auto* plus = new QPushButton(popup);
    setUpPanelButton(plus, ":/images/plus-button.png", side);
    connect(plus, &QPushButton::clicked, this, &ZoomButton::plusButtonClicked);
    layout->addWidget(plus);

    auto* minus = new QPushButton(popup);
    setUpPanelButton(minus, ":/images/minus-button.png", side);
    connect(minus, &QPushButton::clicked, this, &ZoomButton::minusButtonClicked);
    layout->addWidget(minus);

    connect(popup, &PopupFrame::wasHidden, this, &ZoomButton::popupWasHidden);
    connect(this, &QPushButton::clicked, this, &ZoomButton::buttonClicked);
}

ZoomButton::~ZoomButton() = default;

void ZoomButton::placePopup()
{
    // Puts the panel's lower left corner on the button's upper left one, in screen coordinates.
    // For a button at (200, 500) the 60 pixel high panel starts at y = 440.
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    const int w = popup->width();
    const int h = popup->height();
    popup->setGeometry(corner.x(), corner.y() - h, w, h);
}

void ZoomButton::buttonClicked()
{
    // A checkable button toggles before it emits clicked, so isChecked() is already the new state
    // here.
    if (isChecked()) {
        placePopup();
        popup->show();
    } else {
        popup->hide();
    }
}

void ZoomButton::popupWasHidden()
{
    // setChecked() emits no clicked signal, so this cannot lead back into buttonClicked().
    setChecked(false);
}

void ZoomButton::plusButtonClicked()
{
    emit zoomed(true);
}

void ZoomButton::minusButtonClicked()
{
    emit zoomed(false);
}

void ZoomButton::zoomChanged(double zoom)
{
    // Updates the caption alone and does not emit zoomed(), so the receiver of zoomed() may answer
    // with this call without starting a loop.
    setText("x" + QString::number(zoom, 'f', 1));
}

void ZoomButton::enterEvent(QEvent* event)
{
    QWidget::enterEvent(event);
}

void ZoomButton::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
}

void ZoomButton::moveEvent(QMoveEvent* event)
{
    // The panel is a window of its own and does not travel with the button, so an open one has to
    // be placed again.
    if (popup->isVisible())
        placePopup();
    QWidget::moveEvent(event);
}

// ---------------------------------------------------------------- PTZ panel button

PtzActionButton::PtzActionButton(QWidget* parent) : QPushButton(parent) {}

PtzActionButton::~PtzActionButton() = default;

void PtzActionButton::mousePressEvent(QMouseEvent*)
{
    // The base handler is not called, so the button never goes down in Qt's sense and emits no
    // clicked. Qt keeps sending mouse events to the pressed widget until the release, so
    // pressed(false) arrives even when the cursor has left the button.
    emit pressed(true);
}

void PtzActionButton::mouseReleaseEvent(QMouseEvent*)
{
    emit pressed(false);
}

// ---------------------------------------------------------------- PTZ button

PtzButton::PtzButton(QWidget* parent) : QPushButton(parent)
{
    popup = makePopup(this, popupLayout);
    popup->setGeometry(0, 0, 90, 90);
    // The panel is a grid of three by three cells of 30 pixels. The stretches centre the up and
    // down arrows and push left and right to the edges.
    const int side = popup->width() / 3;

    auto makeButton = [this, side](const QString& icon, void (PtzButton::*slot)(bool)) {
        auto* button = new PtzActionButton(popup);
        setUpPanelButton(button, icon, side);
        connect(button, qOverload<bool>(&PtzActionButton::pressed), this, slot);
        return button;
    };

    QHBoxLayout* row1 = makeRow();
    row1->addStretch();
    row1->addWidget(makeButton(":/images/ptz-up-icon.png", &PtzButton::upButtonPressed));
    row1->addStretch();
    popupLayout->addLayout(row1);

    QHBoxLayout* row2 = makeRow();
    row2->addWidget(makeButton(":/images/ptz-left-icon.png", &PtzButton::leftButtonPressed));
    row2->addStretch();
    row2->addWidget(makeButton(":/images/ptz-right-icon.png", &PtzButton::rightButtonPressed));
    popupLayout->addLayout(row2);

    QHBoxLayout* row3 = makeRow();
    row3->addStretch();
    row3->addWidget(makeButton(":/images/ptz-down-icon.png", &PtzButton::downButtonPressed));
    row3->addStretch();
    popupLayout->addLayout(row3);

    connect(popup, &PopupFrame::wasHidden, this, &PtzButton::popupWasHidden);
    connect(this, &QPushButton::clicked, this, &PtzButton::buttonClicked);
}

PtzButton::~PtzButton() = default;

void PtzButton::placePopup()
{
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    const int w = popup->width();
    const int h = popup->height();
    // Shifted left by one cell, so that the middle column lines up with the button: at x = 100 the
    // panel starts at 70 and the up arrow stands at 100.
    popup->setGeometry(corner.x() - w / 3, corner.y() - h, w, h);
}

void PtzButton::buttonClicked()
{
    if (isChecked()) {
        placePopup();
        popup->show();
    } else {
        popup->hide();
    }
}

void PtzButton::popupWasHidden()
{
    setChecked(false);
}

void PtzButton::setPtzConfig(QJsonObject config, int cameraID)
{
    ptzConfig = config;
    this->cameraID = cameraID;
    // Hiding comes first, so that the row is rebuilt on a closed panel; if it was open, this also
    // unchecks the button through wasHidden.
    popup->hide();

    if (zoomRow) {
        // A layout does not own its widgets, so the two buttons are deleted along with their
        // items. For the stretch between them widget() is null, and deleting null does nothing.
        while (QLayoutItem* item = zoomRow->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        // removeItem() detaches the row without deleting it. It has to leave the parent layout
        // before it is destroyed.
        popupLayout->removeItem(zoomRow);
        delete zoomRow;
        zoomRow = nullptr;
        popup->setGeometry(popup->x(), popup->y(), 90, 90);
    }

    if (config.isEmpty())
        return;

    // The row appears if both directions are configured; with one of them alone the panel keeps
    // its three rows.
    if (config.contains("zoom") && config.value("zoom").toObject().contains("zoomIn")
        && config.value("zoom").toObject().contains("zoomOut")) {
        // Four rows of 30 pixels now, against three without zoom.
        popup->setGeometry(popup->x(), popup->y(), 90, 120);
        const int side = popup->width() / 3;
        auto* plus = new PtzActionButton(popup);
        setUpPanelButton(plus, ":/images/plus-button.png", side);
        connect(plus, qOverload<bool>(&PtzActionButton::pressed), this, &PtzButton::plusButtonPressed);
        auto* minus = new PtzActionButton(popup);
        setUpPanelButton(minus, ":/images/minus-button.png", side);
        connect(minus, qOverload<bool>(&PtzActionButton::pressed), this, &PtzButton::minusButtonPressed);
        zoomRow = makeRow();
        zoomRow->addWidget(plus);
        zoomRow->addStretch();
        zoomRow->addWidget(minus);
        popupLayout->addLayout(zoomRow);
    }
}

static QString eventName(bool pressed)
{
    // These names are also keys of the configuration: the command for pressing "up" is looked up
    // as "ptz", then "up", then "mousedown".
    return pressed ? "mousedown" : "mouseup";
}

void PtzButton::upButtonPressed(bool pressed)
{
    ptzButtonClicked("ptz", "up", eventName(pressed));
}

void PtzButton::downButtonPressed(bool pressed)
{
    ptzButtonClicked("ptz", "down", eventName(pressed));
}

void PtzButton::leftButtonPressed(bool pressed)
{
    ptzButtonClicked("ptz", "left", eventName(pressed));
}

void PtzButton::rightButtonPressed(bool pressed)
{
    ptzButtonClicked("ptz", "right", eventName(pressed));
}

void PtzButton::plusButtonPressed(bool pressed)
{
    ptzButtonClicked("zoom", "zoomIn", eventName(pressed));
}

void PtzButton::minusButtonPressed(bool pressed)
{
    ptzButtonClicked("zoom", "zoomOut", eventName(pressed));
}

int PtzButton::queuedCommandCount()
{
    QMutexLocker lock(&commandsMutex);
    // Includes the command that is being sent, which stays in the list until it has finished.
    return queuedCommands.size();
}

void PtzButton::ptzButtonClicked(QString group, QString button, QString event)
{
    int size = 0;
    {
        QMutexLocker lock(&commandsMutex);
        // A command stays in the list while it is under way, so a size of 1 after appending means
        // that nothing else is running. A second press makes it 2 and waits for commandFinished()
        // to get to it.
        queuedCommands.append({group, button, event});
        size = queuedCommands.size();
        qDebug() << "in: queuedCommands.size=" << size;
        if (size != 1)
            qDebug() << "defer: " << size;
    }
    // Done after the lock is released, because sendQueuedCommand() takes the same mutex and QMutex
    // is not recursive by default.
    if (size == 1)
        sendQueuedCommand();
}

void PtzButton::sendQueuedCommand()
{
    qDebug() << "sendQueuedCommand";
    QList<QString> command;
    {
        QMutexLocker lock(&commandsMutex);
        if (queuedCommands.isEmpty())
            return;
        // Copied and not removed: taking it out here would let the next press start a second call
        // alongside this one.
        command = queuedCommands.first();
    }

    QString action;
    const QJsonObject group = ptzConfig.value(command.at(0)).toObject();
    if (ptzConfig.contains(command.at(0)) && group.contains(command.at(1))) {
        const QJsonObject button = group.value(command.at(1)).toObject();
        if (button.contains(command.at(2))) {
            // Takes what follows "Action=" up to the end of the line, later parameters included:
            // "a=1&Action=left&b=2" gives "left&b=2".
            static const QRegularExpression actionPattern("Action=(.+)");
            const QRegularExpressionMatch match = actionPattern.match(button.value(command.at(2)).toString());
            if (match.hasMatch())
                action = match.captured(1);
        }
    }
    // A command that the configuration does not know makes no call, but it still has to be
    // finished, or it would block the queue for good.
    if (action.isEmpty()) {
        commandFinished();
        return;
    }

    // Copied on the GUI thread, as the request must not read the button's members from the
    // caller's thread. The guarded pointer travels along and is tested back on the GUI thread,
    // where the button is also deleted, so it cannot vanish between test and call.
    const int camera = cameraID;
    QPointer<PtzButton> self(this);
    if (apiCaller) {
        // The request waits on the PTZ caller's thread; the answer comes back
        // through the GUI event loop, and only while the button lives.
        QMetaObject::invokeMethod(
            apiCaller,
            [self, camera, action] {
                APIClient::ptz(camera, action);
                QMetaObject::invokeMethod(
                    qApp,
                    [self] {
                        if (self)
                            self->commandFinished();
                    },
                    Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
    } else {
        APIClient::ptz(camera, action);
        // The call may run a nested event loop in which the button is deleted, so the pointer is
        // tested before the member function is used.
        if (self)
            commandFinished();
    }
}

void PtzButton::commandFinished()
{
    bool more = false;
    {
        QMutexLocker lock(&commandsMutex);
        if (!queuedCommands.isEmpty())
            queuedCommands.removeFirst();
        // While commands remain, the list is not empty during the pause, so a new press sees a
        // size above 1 and does not send early. The timer is bound to the button and does not fire
        // once that is gone.
        more = !queuedCommands.isEmpty();
    }
    if (more)
        QTimer::singleShot(commandPauseMs, this, &PtzButton::sendQueuedCommand);
}

#include "updown.h"

#include "numericfield.h"
#include "updownaccessible.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>

namespace {

// A held arrow repeats as a held auto-repeating button does.
constexpr int kRepeatDelayMs = 300;
constexpr int kRepeatIntervalMs = 100;

} // namespace

UpDown::UpDown(QWidget *parent) : QWidget(parent)
{
    UpDownAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    // The arrow under the pointer is drawn as the style draws a hovered button.
    setAttribute(Qt::WA_Hover);
}

void UpDown::setBuddy(QLineEdit *buddy)
{
    // Attaching writes nothing: the box keeps the text its owner gave it.
    mBuddy = buddy;
}

void UpDown::stepBy(int steps)
{
    // Start from what the box shows, so a number the user typed is stepped on;
    // text that reads as no finite number leaves the spinner's own value.
    if (mBuddy) {
        if (const std::optional<qint32> shown =
                Fields::tryRoundTo32(Fields::lenientRead(mBuddy->text())))
            mValue = std::clamp<qint32>(*shown, kMinimum, kMaximum);
    }

    const int next = int(std::clamp<qint64>(qint64(mValue) + steps, kMinimum, kMaximum));
    if (next == mValue)
        return;
    mValue = next;
    if (mBuddy)
        mBuddy->setText(Fields::integerText(mValue));
}

QRect UpDown::arrowRect(Arrow arrow) const
{
    const int upHeight = height() / 2;
    switch (arrow) {
    case Arrow::Up:
        return QRect(0, 0, width(), upHeight);
    case Arrow::Down:
        return QRect(0, upHeight, width(), height() - upHeight);
    case Arrow::None:
        break;
    }
    return QRect();
}

UpDown::Arrow UpDown::arrowAt(const QPoint &position) const
{
    for (const Arrow arrow : {Arrow::Up, Arrow::Down}) {
        if (arrowRect(arrow).contains(position))
            return arrow;
    }
    return Arrow::None;
}

void UpDown::initStyleOption(QStyleOptionToolButton *option, Arrow arrow) const
{
    // As a tool button showing only an arrow fills in its option.
    option->initFrom(this);
    const QRect place = arrowRect(arrow);
    option->rect = place;
    option->pos = place.topLeft();
    // The arrows never showed focus; the spinner as a whole takes it.
    option->state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    const int extent = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
    option->iconSize = QSize(extent, extent);
    option->arrowType = arrow == Arrow::Up ? Qt::UpArrow : Qt::DownArrow;
    option->subControls = QStyle::SC_ToolButton;
    option->activeSubControls = QStyle::SC_None;
    option->features = QStyleOptionToolButton::Arrow | QStyleOptionToolButton::PopupDelay;
    option->toolButtonStyle = Qt::ToolButtonIconOnly;
    option->font = font();
    if (mHovered == arrow && isEnabled()) {
        option->state |= QStyle::State_MouseOver;
        option->activeSubControls = QStyle::SC_ToolButton;
    }
    if (mPressed == arrow && mPressedDown) {
        option->state |= QStyle::State_Sunken;
        option->activeSubControls |= QStyle::SC_ToolButton;
    } else {
        option->state |= QStyle::State_Raised;
    }
}

void UpDown::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    for (const Arrow arrow : {Arrow::Up, Arrow::Down}) {
        QStyleOptionToolButton option;
        initStyleOption(&option, arrow);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
}

void UpDown::step(Arrow arrow)
{
    if (arrow != Arrow::None)
        stepBy(arrow == Arrow::Up ? 1 : -1);
}

void UpDown::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
        stepBy(1);
        break;
    case Qt::Key_Down:
        stepBy(-1);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void UpDown::mousePressEvent(QMouseEvent *event)
{
    const Arrow arrow = arrowAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || arrow == Arrow::None) {
        event->ignore();
        return;
    }
    mPressed = arrow;
    mPressedDown = true;
    mRepeat.start(kRepeatDelayMs, this);
    update(arrowRect(arrow));
    event->accept();
}

void UpDown::mouseMoveEvent(QMouseEvent *event)
{
    if (mPressed == Arrow::None) {
        event->ignore();
        return;
    }
    // Off its arrow a press is let up, and back on it pressed again.
    const bool onIt = arrowAt(event->position().toPoint()) == mPressed;
    if (onIt != mPressedDown) {
        mPressedDown = onIt;
        if (onIt)
            mRepeat.start(kRepeatDelayMs, this);
        else
            mRepeat.stop();
        update(arrowRect(mPressed));
    }
    event->accept();
}

void UpDown::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || mPressed == Arrow::None) {
        event->ignore();
        return;
    }
    const Arrow pressed = mPressed;
    const bool onIt = arrowAt(event->position().toPoint()) == pressed;
    release();
    if (onIt)
        step(pressed);
    event->accept();
}

void UpDown::release()
{
    mRepeat.stop();
    if (mPressed != Arrow::None)
        update(arrowRect(mPressed));
    mPressed = Arrow::None;
    mPressedDown = false;
}

void UpDown::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != mRepeat.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    mRepeat.start(kRepeatIntervalMs, this);
    if (mPressedDown)
        step(mPressed);
}

void UpDown::setHovered(Arrow arrow)
{
    if (arrow == mHovered)
        return;
    update(arrowRect(mHovered));
    mHovered = arrow;
    update(arrowRect(mHovered));
}

bool UpDown::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        setHovered(arrowAt(static_cast<QHoverEvent *>(event)->position().toPoint()));
        break;
    case QEvent::HoverLeave:
        setHovered(Arrow::None);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// A press that may never see its release (disabled, hidden, or another
// window took the keyboard) is let go, so no arrow keeps repeating.
void UpDown::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange && !isEnabled())
        release();
    QWidget::changeEvent(event);
}

void UpDown::focusOutEvent(QFocusEvent *event)
{
    release();
    QWidget::focusOutEvent(event);
}

void UpDown::hideEvent(QHideEvent *event)
{
    release();
    QWidget::hideEvent(event);
}

#include "updown.h"

#include "numericfield.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>

namespace {

QToolButton *makeArrow(QWidget *parent, Qt::ArrowType arrow, const QString &name)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setArrowType(arrow);
    button->setAutoRepeat(true);
    // Focus stays on the spinner itself, which is the tab stop.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

UpDown::UpDown(QWidget *parent)
    : QWidget(parent), mUp(makeArrow(this, Qt::UpArrow, QStringLiteral("up"))),
      mDown(makeArrow(this, Qt::DownArrow, QStringLiteral("down")))
{
    setFocusPolicy(Qt::StrongFocus);
    connect(mUp, &QToolButton::clicked, this, [this] { stepBy(1); });
    connect(mDown, &QToolButton::clicked, this, [this] { stepBy(-1); });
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

void UpDown::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int upHeight = height() / 2;
    mUp->setGeometry(0, 0, width(), upHeight);
    mDown->setGeometry(0, upHeight, width(), height() - upHeight);
}

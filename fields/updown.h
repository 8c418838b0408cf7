#ifndef ZARVO_UPDOWN_H
#define ZARVO_UPDOWN_H

#include <QBasicTimer>
#include <QWidget>

class QLineEdit;
class QStyleOptionToolButton;

// A vertical up-down arrow pair bound to a buddy text box. It keeps a value of
// its own, 0 to 10 in steps of 1, and on each step writes that value as decimal
// text into the buddy, which raises the buddy's change notification as typing
// does. Steps come from clicking an arrow (held, it repeats), from the Up and
// Down keys, and from assistive tools pressing an arrow.
//
// One control draws both arrows as the style draws tool buttons: fourteen
// spinners of two child buttons each were a third of the window's widgets and
// of its start-up.
class UpDown : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 10;

    enum class Arrow { None, Up, Down };

    explicit UpDown(QWidget *parent = nullptr);

    void setBuddy(QLineEdit *buddy);
    QLineEdit *buddy() const { return mBuddy; }

    int value() const { return mValue; }

    // Moves by steps (negative steps go down), stopping at the range's ends.
    void stepBy(int steps);

    // Where an arrow lies: the upper half is up, the lower half down.
    QRect arrowRect(Arrow arrow) const;
    Arrow arrowAt(const QPoint &position) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void initStyleOption(QStyleOptionToolButton *option, Arrow arrow) const;
    void step(Arrow arrow);
    void setHovered(Arrow arrow);
    void release();

    QLineEdit *mBuddy = nullptr;
    int mValue = kMinimum;
    // The arrow the left button went down on, and whether the pointer is
    // still on it: a press steps when released on its arrow, as a button clicks.
    Arrow mPressed = Arrow::None;
    bool mPressedDown = false;
    Arrow mHovered = Arrow::None;
    QBasicTimer mRepeat;
};

#endif

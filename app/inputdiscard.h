#ifndef ZARVO_INPUTDISCARD_H
#define ZARVO_INPUTDISCARD_H

#include <QObject>

// While it lives, keyboard, mouse, touch and drop input to the application is
// thrown away rather than queued, so nothing typed or clicked during a link call
// runs once the call has ended.
class InputDiscard : public QObject
{
    Q_OBJECT

public:
    InputDiscard();
    ~InputDiscard() override;

    static bool isUserInput(const QEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif

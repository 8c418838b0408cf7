#ifndef ZARVO_VARIABLE_TIMER_H
#define ZARVO_VARIABLE_TIMER_H

#include <QGroupBox>

struct ClientState;
class QLabel;
class QLineEdit;
class QPushButton;
class UpDown;

// "Variable": reads one numbered variable; mArg1 is the number, mArg2 the value.
class VariableFrame : public QGroupBox
{
    Q_OBJECT

public:
    VariableFrame(ClientState &state, QWidget *parent);

    void cmdGetVariable_Click();

    QLabel *Label7;
    QLineEdit *txtVarNum;
    UpDown *UpDown4;
    QLabel *Label8;
    QLineEdit *txtVarVal;
    QPushButton *cmdGetVariable;

private:
    ClientState &mState;
};

// "Timer": reads one numbered timer, laid out like the Variable frame.
class TimerFrame : public QGroupBox
{
    Q_OBJECT

public:
    TimerFrame(ClientState &state, QWidget *parent);

    void cmdGetTimer_Click();

    QLabel *Label9;
    QLineEdit *txtTimerNum;
    UpDown *UpDown5;
    QLabel *Label10;
    QLineEdit *txtTimerVal;
    QPushButton *cmdGetTimer;

private:
    ClientState &mState;
};

#endif

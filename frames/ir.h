#ifndef ZARVO_IR_H
#define ZARVO_IR_H

#include <QGroupBox>

struct ClientState;
class QLabel;
class QLineEdit;
class QPushButton;
class UpDown;

// "IR": sends an IR code and reads one back into the same three fields. The
// work values are mArg1 number, mArg2 module, mArg3 zone.
class IrFrame : public QGroupBox
{
    Q_OBJECT

public:
    IrFrame(ClientState &state, QWidget *parent);

    void cmdSendIR_Click();
    void cmdGetIR_Click();

    QLabel *Label4;
    QLineEdit *txtIRNum;
    UpDown *UpDown6;
    QLabel *Label5;
    QLineEdit *txtIRModule;
    UpDown *UpDown7;
    QLabel *Label6;
    QLineEdit *txtIRZone;
    UpDown *UpDown8;
    QPushButton *cmdSendIR;
    QPushButton *cmdGetIR;

private:
    ClientState &mState;
};

#endif

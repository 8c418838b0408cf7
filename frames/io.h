#ifndef ZARVO_IO_H
#define ZARVO_IO_H

#include <QGroupBox>
#include <array>

struct ClientState;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class UpDown;

// "I/O": reads the status of one point and sets one point on or off. The work
// values are mArg1 module, mArg2 point, mArg3 status or value.
class IoFrame : public QGroupBox
{
    Q_OBJECT

public:
    IoFrame(ClientState &state, QWidget *parent);

    void cmdGetPoint_Click();
    void cmdSendPoint_Click();

    QLabel *Label1;
    QLineEdit *txtIOModule;
    UpDown *UpDown2;
    QLabel *Label2;
    QLineEdit *txtPoint;
    UpDown *UpDown3;
    QLabel *Label3;
    QLabel *laStatus;
    QGroupBox *fraSendIO;
    std::array<QRadioButton *, 2> optSetPoint;
    QPushButton *cmdGetPoint;
    QPushButton *cmdSendPoint;

private:
    ClientState &mState;
};

#endif

#ifndef ZARVO_CLOCK_H
#define ZARVO_CLOCK_H

#include <QGroupBox>

struct ClientState;
class QLabel;
class QLineEdit;
class QPushButton;
class UpDown;

// "Real Time Clock": reads the controller's clock into six fields and sets it
// from them, always in the order hour, minutes, month, date, year, day.
class ClockFrame : public QGroupBox
{
    Q_OBJECT

public:
    ClockFrame(ClientState &state, QWidget *parent);

    void cmdGetTime_Click();
    void cmdSetTime_Click();

    QLabel *Label11;
    QLineEdit *txtHour;
    UpDown *UpDown9;
    QLabel *Label12;
    QLineEdit *txtMin;
    UpDown *UpDown10;
    QLabel *Label13;
    QLineEdit *txtMonth;
    UpDown *UpDown11;
    QLabel *Label14;
    QLineEdit *txtDate;
    UpDown *UpDown12;
    QLabel *Label15;
    QLineEdit *txtYear;
    UpDown *UpDown13;
    QLabel *Label16;
    QLineEdit *txtDay;
    UpDown *UpDown14;
    QPushButton *cmdGetTime;
    QPushButton *cmdSetTime;

private:
    ClientState &mState;
};

#endif

#ifndef ZARVO_COMMS_H
#define ZARVO_COMMS_H

#include <QGroupBox>
#include <functional>

struct ClientState;
class QLineEdit;
class QPushButton;
class UpDown;

// Writes the text of a status-bar panel, numbered from 1.
using PanelWriter = std::function<void(int panel, const QString &text)>;

// "Comms": chooses the port and opens and closes it; owns status panels 1 and 2.
class CommsFrame : public QGroupBox
{
    Q_OBJECT

public:
    CommsFrame(ClientState &state, PanelWriter writePanel, QWidget *parent);

    void txtPort_Change();
    void cmdPortOpen_Click();
    void cmdPortClose_Click();

    QLineEdit *txtPort;
    UpDown *UpDown1;
    QPushButton *cmdPortOpen;
    QPushButton *cmdPortClose;

private:
    ClientState &mState;
    PanelWriter mWritePanel;
};

#endif

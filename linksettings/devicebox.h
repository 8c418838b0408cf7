#ifndef ZARVO_DEVICEBOX_H
#define ZARVO_DEVICEBOX_H

#include <QComboBox>

// The device box: an editable list of the serial devices there are, read anew each
// time it opens, so an adapter plugged in meanwhile is offered.
class DeviceBox : public QComboBox
{
    Q_OBJECT

public:
    explicit DeviceBox(QWidget *parent = nullptr);
    void refresh();
    void showPopup() override;
};

#endif

#include "devicebox.h"

#include "devicelist.h"

#include <QLineEdit>

DeviceBox::DeviceBox(QWidget *parent) : QComboBox(parent)
{
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(28);
    lineEdit()->setPlaceholderText(tr("/dev/ttyUSB0 or tcp://host[:port]"));
    // The list shows where each stable name leads; choosing one puts the name itself in.
    // Typing completes nothing, which would put in the arrow and the target too.
    setCompleter(nullptr);
    connect(this, &QComboBox::activated, this,
            [this](int index) { setEditText(itemData(index).toString()); });
    refresh();
}

void DeviceBox::refresh()
{
    const QString typed = currentText();
    clear();
    for (const SerialDevice &device : serialDevices()) {
        const QString text = device.target.isEmpty()
                                 ? device.path
                                 : tr("%1 \u2192 %2").arg(device.path, device.target);
        addItem(text, device.path);
    }
    setEditText(typed);
}

void DeviceBox::showPopup()
{
    refresh();
    QComboBox::showPopup();
}

#ifndef ZARVO_STATUSBAR_H
#define ZARVO_STATUSBAR_H

#include <QWidget>
#include <array>

class QLabel;

// A status bar of three text panels, numbered from 1 as the handlers name them.
// Panels 1 and 2 keep their design widths; panel 3 fills the rest of the bar.
class StatusBar : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kPanels = 3;

    explicit StatusBar(QWidget *parent = nullptr);

    void setPanelText(int number, const QString &text);
    QString panelText(int number) const;
    QLabel *panel(int number) const;

private:
    std::array<QLabel *, kPanels> mPanels{};
};

#endif

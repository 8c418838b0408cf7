#ifndef ZARVO_CONTROLS_H
#define ZARVO_CONTROLS_H

#include <QString>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;
class UpDown;

// Builders for the window's controls from their design values: object name,
// caption or text, place and size in twips, and place in the window's tab order.
// The tab place is kept in the "tabIndex" property; the window orders focus by it.
namespace Controls {

inline constexpr char kTabIndexProperty[] = "tabIndex";

struct Place
{
    int left;
    int top;
    int width;
    int height;
    int tab;
};

void place(QWidget *control, const char *name, const Place &where);

QGroupBox *frame(QWidget *parent, const char *name, const QString &caption, const Place &where);
QLabel *label(QWidget *parent, const char *name, const QString &caption, const Place &where);
QLineEdit *textBox(QWidget *parent, const char *name, const QString &text, const Place &where);
QPushButton *button(QWidget *parent, const char *name, const QString &caption, const Place &where);
QRadioButton *option(QWidget *parent, const char *name, const QString &caption, const Place &where);
UpDown *spinner(QWidget *parent, const char *name, QLineEdit *buddy, const Place &where);

// Names a box after the label beside it, as assistive tools read it (the
// label becomes the box's buddy), and its spinner alike.
void labelled(QLabel *label, QLineEdit *box, UpDown *arrows);

// Writes a value a handler shows so that it reads from its first character
// however narrow the control, with the whole value in its tool tip. A box's
// tip goes again once its text changes otherwise (typed, or stepped).
void showValue(QLineEdit *box, const QString &value);
void showValue(QLabel *label, const QString &value);

} // namespace Controls

#endif

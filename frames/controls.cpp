#include "controls.h"

#include "twips.h"
#include "updown.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace Controls {

void place(QWidget *control, const char *name, const Place &where)
{
    control->setObjectName(QLatin1String(name));
    control->setGeometry(twipsRect(where.left, where.top, where.width, where.height));
    control->setProperty(kTabIndexProperty, where.tab);
}

QGroupBox *frame(QWidget *parent, const char *name, const QString &caption, const Place &where)
{
    auto *box = new QGroupBox(caption, parent);
    place(box, name, where);
    return box;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption, const Place &where)
{
    auto *text = new QLabel(caption, parent);
    place(text, name, where);
    return text;
}

QLineEdit *textBox(QWidget *parent, const char *name, const QString &text, const Place &where)
{
    auto *box = new QLineEdit(text, parent);
    place(box, name, where);
    return box;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption, const Place &where)
{
    auto *push = new QPushButton(caption, parent);
    // No default button: Enter in a text box must not click anything.
    push->setAutoDefault(false);
    place(push, name, where);
    return push;
}

QRadioButton *option(QWidget *parent, const char *name, const QString &caption, const Place &where)
{
    auto *choice = new QRadioButton(caption, parent);
    place(choice, name, where);
    return choice;
}

UpDown *spinner(QWidget *parent, const char *name, QLineEdit *buddy, const Place &where)
{
    auto *arrows = new UpDown(parent);
    place(arrows, name, where);
    arrows->setBuddy(buddy);
    return arrows;
}

} // namespace Controls

#ifndef ZARVO_UPDOWNACCESSIBLE_H
#define ZARVO_UPDOWNACCESSIBLE_H

#include "updown.h"

#include <QAccessibleWidget>
#include <QPointer>

// The spinner as assistive tools see it: a spin button, named as the widget is,
// that can be stepped up and down, with its two arrows as pressable buttons.
class UpDownAccessible : public QAccessibleWidget
{
public:
    explicit UpDownAccessible(UpDown *spinner);
    ~UpDownAccessible() override;

    // Makes assistive tools ask this class for every spinner; once is enough.
    static void install();

    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

private:
    UpDown *spinner() const;

    // Made on first need and owned by the accessibility cache, as Qt's own
    // interfaces without an object of their own are.
    mutable QAccessible::Id mArrows[2] = {0, 0};
};

// One arrow of a spinner: a button whose press steps it.
class UpDownArrowAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    UpDownArrowAccessible(UpDown *spinner, UpDown::Arrow arrow);

    bool isValid() const override;
    QObject *object() const override;
    QWindow *window() const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString &text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QPointer<UpDown> mSpinner;
    UpDown::Arrow mArrow;
};

#endif

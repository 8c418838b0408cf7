#include "updown.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <limits>

namespace {

// A box with its spinner beside it, as the frames place them.
struct Field
{
    Field()
    {
        box = new QLineEdit(&window);
        box->setGeometry(10, 10, 25, 25);
        spinner = new UpDown(&window);
        spinner->setGeometry(35, 10, 16, 25);
        spinner->setBuddy(box);
        window.resize(80, 50);
    }

    // The middle of the arrow the name says.
    QPoint arrow(const QString &name) const
    {
        return spinner->arrowRect(name == u"up" ? UpDown::Arrow::Up : UpDown::Arrow::Down).center();
    }

    QWidget window;
    QLineEdit *box = nullptr;
    UpDown *spinner = nullptr;
};

} // namespace

class TestUpDown : public QObject
{
    Q_OBJECT

private slots:
    void attachingWritesNothing();
    void clicking_data();
    void clicking();
    void keys_data();
    void keys();
    void otherKeysPassThrough();
    void unreadableBoxKeepsOwnValue_data();
    void unreadableBoxKeepsOwnValue();
    void stepsOnFromOwnersCorrection();
    void largeStepsStopAtEnds();
    void withoutBuddy();
    void holdingRepeats();
    void pressLetUpOffItsArrow_data();
    void pressLetUpOffItsArrow();
    void heldArrowLetGoWhenDisabled();
    void focusStaysOnSpinner();
    void arrowsLookAsToolButtons_data();
    void arrowsLookAsToolButtons();
    void assistiveToolsStepIt_data();
    void assistiveToolsStepIt();
};

void TestUpDown::attachingWritesNothing()
{
    QLineEdit box(QStringLiteral("1"));
    QSignalSpy changes(&box, &QLineEdit::textChanged);
    UpDown spinner;
    spinner.setBuddy(&box);

    QCOMPARE(box.text(), QStringLiteral("1"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(spinner.buddy(), &box);
    QCOMPARE(spinner.value(), 0);
}

void TestUpDown::clicking_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("arrow");
    QTest::addColumn<int>("clicks");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("changes");

    QTest::newRow("up once") << "0"
                             << "up" << 1 << "1" << 1;
    QTest::newRow("up three times") << "0"
                                    << "up" << 3 << "3" << 3;
    QTest::newRow("down once") << "5"
                               << "down" << 1 << "4" << 1;
    QTest::newRow("up stops at 10") << "9"
                                    << "up" << 3 << "10" << 1;
    QTest::newRow("up at 10") << "10"
                              << "up" << 1 << "10" << 0;
    QTest::newRow("down stops at 0") << "1"
                                     << "down" << 2 << "0" << 1;
    QTest::newRow("down at 0") << "0"
                               << "down" << 1 << "0" << 0;
    QTest::newRow("takes up typed number") << "7"
                                           << "up" << 1 << "8" << 1;
    QTest::newRow("takes up lenient reading") << "7abc"
                                              << "up" << 1 << "8" << 1;
    QTest::newRow("nothing read is 0") << "abc"
                                       << "up" << 1 << "1" << 1;
    QTest::newRow("empty is 0") << ""
                                << "up" << 1 << "1" << 1;
    QTest::newRow("rounds what it takes up") << "3.6"
                                             << "up" << 1 << "5" << 1;
    QTest::newRow("rounds half to even") << "2.5"
                                         << "up" << 1 << "3" << 1;
    QTest::newRow("hex form") << "&H4"
                              << "down" << 1 << "3" << 1;
    QTest::newRow("above range clamps down") << "15"
                                             << "down" << 1 << "9" << 1;
    QTest::newRow("above range going up") << "15"
                                          << "up" << 1 << "15" << 0;
    QTest::newRow("below range clamps up") << "-4"
                                           << "up" << 1 << "1" << 1;
    QTest::newRow("below range going down") << "-4"
                                            << "down" << 1 << "-4" << 0;
}

void TestUpDown::clicking()
{
    QFETCH(QString, start);
    QFETCH(QString, arrow);
    QFETCH(int, clicks);
    QFETCH(QString, expected);
    QFETCH(int, changes);

    Field field;
    field.box->setText(start);
    field.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field.window));
    QSignalSpy spy(field.box, &QLineEdit::textChanged);

    for (int i = 0; i < clicks; ++i)
        QTest::mouseClick(field.spinner, Qt::LeftButton, {}, field.arrow(arrow));

    QCOMPARE(field.box->text(), expected);
    QCOMPARE(spy.count(), changes);
}

void TestUpDown::keys_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("changes");

    QTest::newRow("up key") << "0" << int(Qt::Key_Up) << 2 << "2" << 2;
    QTest::newRow("down key") << "6" << int(Qt::Key_Down) << 3 << "3" << 3;
    QTest::newRow("up key stops at 10") << "8" << int(Qt::Key_Up) << 5 << "10" << 2;
    QTest::newRow("down key stops at 0") << "1" << int(Qt::Key_Down) << 4 << "0" << 1;
}

void TestUpDown::keys()
{
    QFETCH(QString, start);
    QFETCH(int, key);
    QFETCH(int, presses);
    QFETCH(QString, expected);
    QFETCH(int, changes);

    Field field;
    field.box->setText(start);
    QSignalSpy spy(field.box, &QLineEdit::textChanged);

    for (int i = 0; i < presses; ++i)
        QTest::keyClick(field.spinner, Qt::Key(key));

    QCOMPARE(field.box->text(), expected);
    QCOMPARE(spy.count(), changes);
    QCOMPARE(field.spinner->value(), expected.toInt());
}

void TestUpDown::otherKeysPassThrough()
{
    Field field;
    field.box->setText(QStringLiteral("4"));
    QSignalSpy spy(field.box, &QLineEdit::textChanged);

    for (const Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_PageUp, Qt::Key_5})
        QTest::keyClick(field.spinner, key);

    QCOMPARE(field.box->text(), QStringLiteral("4"));
    QCOMPARE(spy.count(), 0);
}

void TestUpDown::unreadableBoxKeepsOwnValue_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("past 32 bits") << "1e20";
    QTest::newRow("hex past 32 bits") << "&HFFFFFFFF";
    QTest::newRow("infinity") << "1e400";
}

void TestUpDown::unreadableBoxKeepsOwnValue()
{
    QFETCH(QString, text);

    Field field;
    field.box->setText(QStringLiteral("4"));
    field.spinner->stepBy(1);
    QCOMPARE(field.spinner->value(), 5);

    field.box->setText(text);
    field.spinner->stepBy(1);
    QCOMPARE(field.box->text(), QStringLiteral("6"));
    QCOMPARE(field.spinner->value(), 6);
}

void TestUpDown::stepsOnFromOwnersCorrection()
{
    // The port box pulls whatever it is given back into 1..8.
    Field field;
    QObject::connect(field.box, &QLineEdit::textChanged, field.box, [&field](const QString &text) {
        if (text.toInt() > 8)
            field.box->setText(QStringLiteral("8"));
    });
    field.box->setText(QStringLiteral("8"));

    field.spinner->stepBy(1);
    QCOMPARE(field.box->text(), QStringLiteral("8"));
    field.spinner->stepBy(1);
    QCOMPARE(field.box->text(), QStringLiteral("8"));
    field.spinner->stepBy(-1);
    QCOMPARE(field.box->text(), QStringLiteral("7"));
}

void TestUpDown::largeStepsStopAtEnds()
{
    Field field;
    field.box->setText(QStringLiteral("5"));

    field.spinner->stepBy(std::numeric_limits<int>::max());
    QCOMPARE(field.box->text(), QStringLiteral("10"));
    field.spinner->stepBy(std::numeric_limits<int>::min());
    QCOMPARE(field.box->text(), QStringLiteral("0"));
}

void TestUpDown::withoutBuddy()
{
    UpDown spinner;
    spinner.stepBy(3);
    QCOMPARE(spinner.value(), 3);
    spinner.stepBy(20);
    QCOMPARE(spinner.value(), 10);
    spinner.stepBy(-4);
    QCOMPARE(spinner.value(), 6);
}

void TestUpDown::holdingRepeats()
{
    Field field;
    field.box->setText(QStringLiteral("0"));
    field.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field.window));

    const QPoint up = field.arrow(QStringLiteral("up"));
    QTest::mousePress(field.spinner, Qt::LeftButton, {}, up);
    QCOMPARE(field.box->text(), QStringLiteral("0")); // a press alone steps nothing
    QTRY_VERIFY(field.box->text().toInt() >= 3);
    QTest::mouseRelease(field.spinner, Qt::LeftButton, {}, up);
    const QString released = field.box->text();
    QTest::qWait(250);
    QCOMPARE(field.box->text(), released);
}

void TestUpDown::pressLetUpOffItsArrow_data()
{
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<QString>("released");
    QTest::addColumn<QString>("expected");

    QTest::newRow("up, let go on down") << "up"
                                        << "down"
                                        << "5";
    QTest::newRow("down, let go on up") << "down"
                                        << "up"
                                        << "5";
    QTest::newRow("up, let go outside") << "up"
                                        << "outside"
                                        << "5";
    QTest::newRow("down, let go on down") << "down"
                                          << "down"
                                          << "4";
}

void TestUpDown::pressLetUpOffItsArrow()
{
    // As a button: a press counts where it is let go, on the arrow it went down on.
    QFETCH(QString, pressed);
    QFETCH(QString, released);
    QFETCH(QString, expected);

    Field field;
    field.box->setText(QStringLiteral("5"));
    field.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field.window));

    const QPoint at =
        released == u"outside" ? QPoint(field.spinner->width() + 5, 2) : field.arrow(released);
    QTest::mousePress(field.spinner, Qt::LeftButton, {}, field.arrow(pressed));
    QTest::mouseMove(field.spinner, at);
    QTest::mouseRelease(field.spinner, Qt::LeftButton, {}, at);
    QCOMPARE(field.box->text(), expected);
}

void TestUpDown::heldArrowLetGoWhenDisabled()
{
    // A held arrow whose release may never come (the spinner was disabled
    // meanwhile) does not go on stepping.
    Field field;
    field.box->setText(QStringLiteral("0"));
    field.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field.window));

    QTest::mousePress(field.spinner, Qt::LeftButton, {}, field.arrow(QStringLiteral("up")));
    field.spinner->setEnabled(false);
    QTest::qWait(500);
    QCOMPARE(field.box->text(), QStringLiteral("0"));
}

void TestUpDown::arrowsLookAsToolButtons_data()
{
    QTest::addColumn<bool>("upPressed");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("at rest") << false << true;
    QTest::newRow("up held") << true << true;
    QTest::newRow("disabled") << false << false;
}

void TestUpDown::arrowsLookAsToolButtons()
{
    // The spinner draws its arrows as a pair of the style's arrow tool buttons
    // of the same places looks.
    QFETCH(bool, upPressed);
    QFETCH(bool, enabled);

    Field field;
    field.window.setEnabled(enabled);
    QWidget pair;
    pair.resize(field.spinner->size());
    QToolButton up(&pair);
    QToolButton down(&pair);
    up.setArrowType(Qt::UpArrow);
    down.setArrowType(Qt::DownArrow);
    up.setGeometry(field.spinner->arrowRect(UpDown::Arrow::Up));
    down.setGeometry(field.spinner->arrowRect(UpDown::Arrow::Down));
    pair.setEnabled(enabled);
    field.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field.window));

    if (upPressed) {
        QTest::mousePress(field.spinner, Qt::LeftButton, {}, field.arrow(QStringLiteral("up")));
        up.setDown(true);
    }
    const QImage drawn = field.spinner->grab().toImage();
    const QImage expected = pair.grab().toImage();
    if (upPressed)
        QTest::mouseRelease(field.spinner, Qt::LeftButton, {}, field.arrow(QStringLiteral("up")));
    QCOMPARE(drawn.size(), expected.size());
    // Something is drawn: an arrow darker than its button's middle.
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y) {
        for (int x = 0; x < drawn.width(); ++x)
            colours << drawn.pixel(x, y);
    }
    QVERIFY2(colours.size() > 4, "the arrows are not drawn");
    QCOMPARE(drawn.convertToFormat(QImage::Format_ARGB32),
             expected.convertToFormat(QImage::Format_ARGB32));
}

void TestUpDown::assistiveToolsStepIt_data()
{
    QTest::addColumn<int>("child");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected");

    QTest::newRow("press up") << 0 << QAccessibleActionInterface::pressAction() << "6";
    QTest::newRow("press down") << 1 << QAccessibleActionInterface::pressAction() << "4";
    QTest::newRow("increase") << -1 << QAccessibleActionInterface::increaseAction() << "6";
    QTest::newRow("decrease") << -1 << QAccessibleActionInterface::decreaseAction() << "4";
}

void TestUpDown::assistiveToolsStepIt()
{
    // Assistive tools see a spin button with two buttons, and either steps it.
    QFETCH(int, child);
    QFETCH(QString, action);
    QFETCH(QString, expected);

    Field field;
    field.box->setText(QStringLiteral("5"));
    field.spinner->setAccessibleName(QStringLiteral("Hour"));
    QAccessibleInterface *spinner = QAccessible::queryAccessibleInterface(field.spinner);
    QVERIFY(spinner);
    QCOMPARE(spinner->role(), QAccessible::SpinBox);
    QCOMPARE(spinner->text(QAccessible::Name), QStringLiteral("Hour"));
    QCOMPARE(spinner->childCount(), 2);
    QCOMPARE(spinner->child(0)->text(QAccessible::Name), QStringLiteral("Up"));
    QCOMPARE(spinner->child(1)->text(QAccessible::Name), QStringLiteral("Down"));
    QCOMPARE(spinner->child(0)->role(), QAccessible::Button);
    QCOMPARE(spinner->child(1)->parent(), spinner);
    QCOMPARE(spinner->indexOfChild(spinner->child(1)), 1);

    QAccessibleInterface *target = child < 0 ? spinner : spinner->child(child);
    QAccessibleActionInterface *actions = target->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(action));
    actions->doAction(action);
    QCOMPARE(field.box->text(), expected);

    // Disabled, it is not stepped.
    field.spinner->setEnabled(false);
    actions->doAction(action);
    QCOMPARE(field.box->text(), expected);
}

void TestUpDown::focusStaysOnSpinner()
{
    Field field;
    field.window.show();
    QApplication::setActiveWindow(&field.window);
    QVERIFY(QTest::qWaitForWindowActive(&field.window));

    field.box->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), field.box);
    QTest::keyClick(field.box, Qt::Key_Tab);
    QTRY_COMPARE(QApplication::focusWidget(), field.spinner);

    QTest::mouseClick(field.spinner, Qt::LeftButton, {}, field.arrow(QStringLiteral("up")));
    QCOMPARE(QApplication::focusWidget(), field.spinner);
    // One control: nothing inside it could take the focus away.
    QVERIFY(field.spinner->findChildren<QWidget *>().isEmpty());
}

QTEST_MAIN(TestUpDown)
#include "tst_updown.moc"

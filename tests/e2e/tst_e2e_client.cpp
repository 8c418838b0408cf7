/*
 * Drives the client's main window by filling its fields and clicking its buttons, then compares
 * what the fields and the status bar show. A new window is made for a test function, and its
 * errors go to a list instead of the user. The steps share one open port and one simulator, so
 * later ones rely on what earlier ones sent: a point, an IR code and the clock are each written
 * and then read back. Errors add up in the list until the next init(), so a check for none also
 * covers the clicks before it.
 */
#include "clock.h"
#include "comms.h"
#include "frmmain.h"
#include "io.h"
#include "ir.h"
#include "pluginlink.h"
#include "statusbar.h"
#include "variable_timer.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

// The real client, offscreen, with the real link plugin, against the simulator
// that zarvo-test-with-sim started and that port 1 of the link's settings names.
class EndToEndClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyFrameAgainstTheSimulator();

private:
    QStringList errorTexts() const;

    std::unique_ptr<frmMain> mWindow;
    QList<Error> mErrors;
};

void EndToEndClient::init()
{
    QVERIFY2(qEnvironmentVariableIsSet("ZARVO_LINK_CONFIG"), "zarvo-test-with-sim sets it");
    mErrors.clear();
    mWindow = std::make_unique<frmMain>(pluginLinkFactory());
    // The reporter is set before start(), so that errors raised while starting are recorded as
    // well and can be printed if start() fails.
    mWindow->setErrorReporter([this](const Error &error) { mErrors.append(error); });
    QVERIFY2(mWindow->start(), qPrintable(errorTexts().join(u'\n')));
}

// Destroys the window while mErrors, which its reporter appends to, still exists. A window that
// was never made is fine here, as resetting an empty pointer does nothing.
void EndToEndClient::cleanup()
{
    mWindow.reset();
}

QStringList EndToEndClient::errorTexts() const
{
    QStringList texts;
    for (const Error &error : mErrors)
        texts << QStringLiteral("%1: %2").arg(error.number()).arg(error.text());
    return texts;
}

void EndToEndClient::everyFrameAgainstTheSimulator()
{
    frmMain &w = *mWindow;
    auto noErrors = [this] { return mErrors.isEmpty(); };

    w.fraComms->cmdPortOpen->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    QCOMPARE(w.StatusBar1->panelText(2), QStringLiteral("Open"));

    // A point set on with module number 2 reads back with the same field text.
    w.fraIO->txtIOModule->setText(QStringLiteral("2"));
    w.fraIO->txtPoint->setText(QStringLiteral("7"));
    // Option 1 sends the point on and option 0 sends it off. Reading back both states shows that
    // the label follows the controller and does not merely keep one value.
    w.fraIO->optSetPoint[1]->setChecked(true);
    w.fraIO->cmdSendPoint->click();
    w.fraIO->cmdGetPoint->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    QCOMPARE(w.fraIO->laStatus->text(), QStringLiteral("1"));
    w.fraIO->optSetPoint[0]->setChecked(true);
    w.fraIO->cmdSendPoint->click();
    w.fraIO->cmdGetPoint->click();
    QCOMPARE(w.fraIO->laStatus->text(), QStringLiteral("0"));

    // The receiver hears what the transmitter sent.
    w.fraIR->txtIRNum->setText(QStringLiteral("513"));
    w.fraIR->txtIRModule->setText(QStringLiteral("9"));
    w.fraIR->txtIRZone->setText(QStringLiteral("14"));
    w.fraIR->cmdSendIR->click();
    // The same three fields serve sending and receiving. Without clearing them, the comparison
    // below would pass on the typed values even if Get IR filled in nothing.
    w.fraIR->txtIRNum->clear();
    w.fraIR->txtIRModule->clear();
    w.fraIR->txtIRZone->clear();
    w.fraIR->cmdGetIR->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    QCOMPARE(w.fraIR->txtIRNum->text(), QStringLiteral("513"));
    QCOMPARE(w.fraIR->txtIRModule->text(), QStringLiteral("9"));
    QCOMPARE(w.fraIR->txtIRZone->text(), QStringLiteral("14"));

    // Variables hold their documented initial values, the extremes included.
    w.fraVariable->txtVarNum->setText(QStringLiteral("255"));
    w.fraVariable->cmdGetVariable->click();
    // This is the smallest 32-bit signed value, so the sign bit has to survive the whole way to
    // the field.
    QCOMPARE(w.fraVariable->txtVarVal->text(), QStringLiteral("-2147483648"));
    w.fraVariable->txtVarNum->setText(QStringLiteral("3"));
    w.fraVariable->cmdGetVariable->click();
    QCOMPARE(w.fraVariable->txtVarVal->text(), QStringLiteral("-300"));

    // Timer 6 starts at 60 seconds and counts down.
    w.fraTimer->txtTimerNum->setText(QStringLiteral("6"));
    w.fraTimer->cmdGetTimer->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    const int timer = w.fraTimer->txtTimerVal->text().toInt();
    // Only a range can be checked, since the timer may have counted down by any amount before this
    // read.
    QVERIFY2(timer >= 0 && timer <= 60, qPrintable(w.fraTimer->txtTimerVal->text()));

    // The clock: get, set, get it back.
    ClockFrame *rtc = w.fraRTC;
    rtc->cmdGetTime->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    const int year = rtc->txtYear->text().toInt();
    // Text that is not a number converts to 0 and so fails the range as well.
    QVERIFY2(year >= 2000 && year <= 2099, qPrintable(rtc->txtYear->text()));
    const QList<QLineEdit *> boxes{rtc->txtHour, rtc->txtMin,  rtc->txtMonth,
                                   rtc->txtDate, rtc->txtYear, rtc->txtDay};
    // The values follow the order of boxes: hour, minute, month, date, year, day. 29 February
    // exists in 2028 because it is a leap year, so the controller has to accept it.
    const QStringList set{"10", "20", "2", "29", "2028", "2"};
    for (int i = 0; i < boxes.size(); ++i)
        boxes[i]->setText(set[i]);
    rtc->cmdSetTime->click();
    QVERIFY2(noErrors(), qPrintable(errorTexts().join(u'\n')));
    // Emptied so that the values compared next must come from the controller.
    for (QLineEdit *box : boxes)
        box->clear();
    rtc->cmdGetTime->click();
    QCOMPARE(rtc->txtHour->text(), QStringLiteral("10"));
    QCOMPARE(rtc->txtMonth->text(), QStringLiteral("2"));
    QCOMPARE(rtc->txtDate->text(), QStringLiteral("29"));
    QCOMPARE(rtc->txtYear->text(), QStringLiteral("2028"));
    QCOMPARE(rtc->txtDay->text(), QStringLiteral("2"));
    // The clock runs on after it is set, so the minute may already have turned from 20 to 21.
    QVERIFY(rtc->txtMin->text() == u"20" || rtc->txtMin->text() == u"21");

    // A date the controller refuses: its error is shown and the program goes on.
    rtc->txtDate->setText(QStringLiteral("30"));
    rtc->cmdSetTime->click();
    QCOMPARE(mErrors.size(), 1);
    QVERIFY2(mErrors[0].text().contains(u"SetTime"), qPrintable(mErrors[0].text()));
    QVERIFY2(mErrors[0].text().contains(u"Illegal data value", Qt::CaseInsensitive),
             qPrintable(mErrors[0].text()));
    rtc->cmdGetTime->click();
    // The count stays at one: the read after the refusal raised no error of its own. The date is
    // still 29, so the refused write did not change it.
    QCOMPARE(mErrors.size(), 1);
    QCOMPARE(rtc->txtDate->text(), QStringLiteral("29"));

    w.fraComms->cmdPortClose->click();
    QCOMPARE(mErrors.size(), 1);
    QCOMPARE(w.StatusBar1->panelText(2), QStringLiteral("Closed"));
    QVERIFY(w.fraComms->cmdPortOpen->isEnabled());
}

QTEST_MAIN(EndToEndClient)
#include "tst_e2e_client.moc"

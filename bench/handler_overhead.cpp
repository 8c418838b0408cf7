// A button click in the window, handler and link call and the text written
// back, beside the bare link call, on the same link instance and port.
#include "linkbench.h"
#include "options.h"
#include "report.h"
#include "samples.h"

#include "clock.h"
#include "comms.h"
#include "frmmain.h"
#include "io.h"
#include "ir.h"
#include "pluginlink.h"
#include "variable_timer.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <random>

using namespace Bench;

namespace {

QPushButton *buttonFor(const frmMain &window, const char *operation)
{
    const std::string name = operation;
    if (name == "GetPoint")
        return window.fraIO->cmdGetPoint;
    if (name == "SendPoint")
        return window.fraIO->cmdSendPoint;
    if (name == "SendIR")
        return window.fraIR->cmdSendIR;
    if (name == "GetIR")
        return window.fraIR->cmdGetIR;
    if (name == "GetVariable")
        return window.fraVariable->cmdGetVariable;
    if (name == "GetTimer")
        return window.fraTimer->cmdGetTimer;
    if (name == "GetTime")
        return window.fraRTC->cmdGetTime;
    if (name == "SetTime")
        return window.fraRTC->cmdSetTime;
    fail(std::string("no button for ") + operation);
}

struct Pair
{
    Samples click;
    Samples bare;
};

// Each round makes every operation once by a click and once by the bare call,
// in an order drawn afresh each time, so neither side always follows the
// other's repaint.
template <typename Click>
std::vector<Pair> measure(const frmMain &window, const std::vector<Operation> &ops,
                          ControllerLink &link, int rounds, int warmup, Click click)
{
    std::vector<Pair> times(ops.size());
    std::mt19937 order(1);
    for (int round = 0; round < warmup + rounds; ++round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            QPushButton *const button = buttonFor(window, ops[i].name);
            const bool clickFirst = (order() & 1) != 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool clickTurn = (turn == 0) == clickFirst;
                const Clock::time_point start = Clock::now();
                if (clickTurn)
                    click(button);
                else
                    runChecked(ops[i], link);
                const double micros = microsecondsSince(start);
                if (round >= warmup)
                    (clickTurn ? times[i].click : times[i].bare).add(micros);
                // Repaints the click asked for happen here, outside the
                // timing, as they would after the handler in the event loop.
                QApplication::processEvents();
            }
        }
    }
    return times;
}

void printPair(const char *operation, const Pair &pair)
{
    printRatio(std::string(operation) + " median", pair.click.median(), pair.bare.median(), 1.2,
               "us");
    printRatio(std::string(operation) + " p99", pair.click.percentile(99), pair.bare.percentile(99),
               1.2, "us");
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"config", "rounds", "warmup"});
    const QString configFile = options.required("config");
    const int rounds = options.number("rounds", 1000);
    const int warmup = options.number("warmup", 30);

    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(configFile));
    frmMain window(pluginLinkFactory());
    window.setErrorReporter([](const Error &error) {
        fail("the window reported error " + std::to_string(error.number()) + ": " +
             error.text().toStdString());
    });
    if (!window.start())
        fail("the window did not start");
    window.show();
    QApplication::processEvents();

    window.fraComms->txtPort->setText(QStringLiteral("1"));
    QTest::mouseClick(window.fraComms->cmdPortOpen, Qt::LeftButton);
    // The clock fields start empty; Set Time sends what Get Time put there.
    QTest::mouseClick(window.fraRTC->cmdGetTime, Qt::LeftButton);
    QApplication::processEvents();

    ControllerLink &link = *window.state().mLink;
    const std::vector<Operation> ops = operations(link);
    const std::string detail = std::to_string(rounds) + " each, in random order, QPA platform " +
                               QGuiApplication::platformName().toStdString() + ", device " +
                               readLinkConfig(configFile).device.toStdString();

    printTitle("Handler overhead: button click in the window / bare link call", detail);
    std::printf("   click(): the button's clicked signal, handler, link call, text written back\n");
    printHeader("operation", "click()", "bare call");
    const std::vector<Pair> signalClicks =
        measure(window, ops, link, rounds, warmup, [](QPushButton *button) { button->click(); });
    for (std::size_t i = 0; i < ops.size(); ++i)
        printPair(ops[i].name, signalClicks[i]);

    // Apart from the above: its synchronous repaints would disturb the
    // calls measured next to it.
    std::printf("   mouse: the same through a mouse press and release; Qt repaints the button\n"
                "   synchronously on the press and again on the release, before the handler\n");
    printHeader("operation", "mouse", "bare call");
    const std::vector<Pair> mouseClicks =
        measure(window, ops, link, rounds, warmup,
                [](QPushButton *button) { QTest::mouseClick(button, Qt::LeftButton); });
    for (std::size_t i = 0; i < ops.size(); ++i)
        printPair(ops[i].name, mouseClicks[i]);
    return 0;
}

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
#include <array>
#include <cstdio>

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
    // Three ways to one link call, taking turns: a full mouse click on the
    // button, the button's click() (its clicked signal, the handler, the link
    // call, the text written back) and the bare link call.
    enum Way { MouseClick, SignalClick, BareCall, kWays };
    std::vector<std::array<Samples, kWays>> times(ops.size());
    for (int round = 0; round < warmup + rounds; ++round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            QPushButton *const button = buttonFor(window, ops[i].name);
            for (int turn = 0; turn < kWays; ++turn) {
                const int way = (turn + round) % kWays;
                const Clock::time_point start = Clock::now();
                if (way == MouseClick)
                    QTest::mouseClick(button, Qt::LeftButton);
                else if (way == SignalClick)
                    button->click();
                else
                    runChecked(ops[i], link);
                const double micros = microsecondsSince(start);
                if (round >= warmup)
                    times[i][way].add(micros);
                // Repaints the clicks asked for happen here, outside the
                // timing, as they would after the handler in the event loop.
                QApplication::processEvents();
            }
        }
    }

    printTitle("Handler overhead: button click in the window / bare link call",
               std::to_string(rounds) + " each, taking turns, QPA platform " +
                   QGuiApplication::platformName().toStdString() + ", device " +
                   readLinkConfig(configFile).device.toStdString());
    std::printf("   click(): the button's clicked signal, handler, link call, text written back\n");
    printHeader("operation", "click()", "bare call");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        printRatio(std::string(ops[i].name) + " median", times[i][SignalClick].median(),
                   times[i][BareCall].median(), 1.2, "us");
        printRatio(std::string(ops[i].name) + " p99", times[i][SignalClick].percentile(99),
                   times[i][BareCall].percentile(99), 1.2, "us");
    }
    std::printf("   mouse: the same through a mouse press and release; Qt repaints the pressed\n"
                "   button synchronously in mousePressEvent, before the handler runs\n");
    printHeader("operation", "mouse", "bare call");
    for (std::size_t i = 0; i < ops.size(); ++i) {
        printRatio(std::string(ops[i].name) + " median", times[i][MouseClick].median(),
                   times[i][BareCall].median(), 1.2, "us");
        printRatio(std::string(ops[i].name) + " p99", times[i][MouseClick].percentile(99),
                   times[i][BareCall].percentile(99), 1.2, "us");
    }
    return 0;
}

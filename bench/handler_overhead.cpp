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
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace Bench;

namespace {

QPushButton *buttonFor(const frmMain &window, const char *operation)
{
    // clang-format off
    const std::pair<const char *, QPushButton *> buttons[] = {
        {"GetPoint",    window.fraIO->cmdGetPoint},
        {"SendPoint",   window.fraIO->cmdSendPoint},
        {"SendIR",      window.fraIR->cmdSendIR},
        {"GetIR",       window.fraIR->cmdGetIR},
        {"GetVariable", window.fraVariable->cmdGetVariable},
        {"GetTimer",    window.fraTimer->cmdGetTimer},
        {"GetTime",     window.fraRTC->cmdGetTime},
        {"SetTime",     window.fraRTC->cmdSetTime},
    };
    // clang-format on
    for (const auto &[name, button] : buttons) {
        if (std::string(name) == operation)
            return button;
    }
    fail(std::string("no button for ") + operation);
}

struct Pair
{
    Samples click;
    Samples bare;
};

// A way to click a button: it clicks and returns how long that took, in
// microseconds, up to the end of the button's handler.
using Click = std::function<double(QPushButton *)>;

// Longer than the frame gap the link keeps at any rate (2 ms at 19200 baud 8E1).
constexpr auto kPastTheFrameGap = std::chrono::milliseconds(3);

// Each round makes every operation once by a click and once by the bare call,
// in an order drawn afresh each time, so neither side always follows the
// other's repaint.
std::vector<Pair> measure(const frmMain &window, const std::vector<Operation> &ops,
                          ControllerLink &link, int rounds, int warmup, const Click &click)
{
    std::vector<Pair> times(ops.size());
    std::mt19937 order(1);
    for (int round = 0; round < warmup + rounds; ++round) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            QPushButton *const button = buttonFor(window, ops[i].name);
            const bool clickFirst = (order() & 1) != 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool clickTurn = (turn == 0) == clickFirst;
                double micros = 0;
                if (clickTurn) {
                    micros = click(button);
                } else {
                    const Clock::time_point start = Clock::now();
                    runChecked(ops[i], link);
                    micros = microsecondsSince(start);
                }
                if (round >= warmup)
                    (clickTurn ? times[i].click : times[i].bare).add(micros);
                // Repaints the click asked for happen here, outside the
                // timing, as they would after the handler in the event loop.
                QApplication::processEvents();
                // The link keeps the line's frame gap after each reply; both sides
                // start with it passed, so that neither times what is left of it.
                std::this_thread::sleep_for(kPastTheFrameGap);
            }
        }
    }
    return times;
}

void printPairs(const std::vector<Operation> &ops, const std::vector<Pair> &pairs, double goal)
{
    for (std::size_t i = 0; i < ops.size(); ++i) {
        printRatio(std::string(ops[i].name) + " median", pairs[i].click.median(),
                   pairs[i].bare.median(), goal, "us");
        printRatio(std::string(ops[i].name) + " p99", pairs[i].click.percentile(99),
                   pairs[i].bare.percentile(99), 0, "us");
    }
}

// Runs the event loop until done() holds; ends the benchmark after five
// seconds without it.
void waitFor(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 5000)
            fail(std::string("waited five seconds for ") + what);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// A click as the X server delivers it: the pointer is moved onto the button
// first, outside the timing; then a button press and release go to the
// server through its XTEST extension and come back to the window as events,
// and the time runs until the button's handler has returned.
class ServerClick
{
public:
    explicit ServerClick(xcb_connection_t *connection) : mConnection(connection)
    {
        const xcb_query_extension_reply_t *xtest =
            xcb_get_extension_data(mConnection, &xcb_test_id);
        if (!xtest || !xtest->present)
            fail("the X server has no XTEST extension");
    }

    double operator()(QPushButton *button) const
    {
        const QPoint at = button->mapToGlobal(button->rect().center());
        xcb_test_fake_input(mConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE,
                            int16_t(at.x()), int16_t(at.y()), 0);
        xcb_flush(mConnection);
        waitFor([button] { return button->underMouse(); }, "the pointer to reach the button");
        QApplication::processEvents();

        Clock::time_point handled;
        QEventLoop loop;
        // Connected after the window's own handler, so it runs once that returns.
        const QMetaObject::Connection connection =
            QObject::connect(button, &QPushButton::clicked, &loop, [&handled, &loop] {
                handled = Clock::now();
                loop.quit();
            });
        QTimer::singleShot(5000, &loop, [] { fail("a click sent to the X server never arrived"); });
        const Clock::time_point start = Clock::now();
        xcb_test_fake_input(mConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(mConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                            0);
        xcb_flush(mConnection);
        loop.exec();
        QObject::disconnect(connection);
        return std::chrono::duration<double, std::micro>(handled - start).count();
    }

private:
    xcb_connection_t *mConnection;
};

// CPU time of the whole process, every thread, in microseconds.
double processCpuUs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Runs the event loop for that long, asleep while nothing happens (QTest::qWait
// wakes every few milliseconds, which would count as the window's).
void runEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// CPU per answered call for clicks of one button that many milliseconds apart,
// the event loop running between them as it does for a person's clicks.
double cpuPerClickUs(QPushButton *button, int clicks, int gapMs)
{
    const double before = processCpuUs();
    for (int i = 0; i < clicks; ++i) {
        button->click();
        runEventLoop(gapMs);
    }
    return (processCpuUs() - before) / clicks;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const Options options(QCoreApplication::arguments(), {"line", "rounds", "warmup", "platform"});
    const Simulator simulator(lineNamed(options.text("line", QStringLiteral("instant"))));
    const int rounds = options.number("rounds", 1000);
    const int warmup = options.number("warmup", 30);
    const QString platform = options.text("platform");
    if (!platform.isEmpty() && QGuiApplication::platformName() != platform)
        fail("runs on the QPA platform " + QGuiApplication::platformName().toStdString() +
             ", not " + platform.toStdString());

    qputenv("ZARVO_LINK_CONFIG", QFile::encodeName(simulator.settingsFile()));
    frmMain window(pluginLinkFactory());
    window.setErrorReporter([](const Error &error) {
        fail("the window reported error " + std::to_string(error.number()) + ": " +
             error.text().toStdString());
    });
    if (!window.start())
        fail("the window did not start");
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, 5000))
        fail("the window was not shown on the screen within five seconds");

    window.fraComms->txtPort->setText(QStringLiteral("1"));
    QTest::mouseClick(window.fraComms->cmdPortOpen, Qt::LeftButton);
    // The clock fields start empty; Set Time sends what Get Time put there.
    QTest::mouseClick(window.fraRTC->cmdGetTime, Qt::LeftButton);
    QApplication::processEvents();

    ControllerLink &link = *window.state().mLink;
    const std::vector<Operation> ops = operations(link);
    const std::string detail = std::to_string(rounds) + " each, in random order, QPA platform " +
                               QGuiApplication::platformName().toStdString() + ", " +
                               (simulator.paced() ? "paced" : "instant") + " simulator on " +
                               simulator.config().device.toStdString();

    printTitle("Handler overhead: button click in the window / bare link call", detail);
    std::printf("   click(): the button's clicked signal, handler, link call, text written back\n");
    printHeader("operation", "click()", "bare call");
    const std::vector<Pair> signalClicks =
        measure(window, ops, link, rounds, warmup, [](QPushButton *button) {
            const Clock::time_point start = Clock::now();
            button->click();
            return microsecondsSince(start);
        });
    printPairs(ops, signalClicks, 1.05);

    std::printf("   CPU of the whole process per answered GetVariable click, clicks a burst\n"
                "   apart and a person's pace apart, and with the window open and idle\n");
    printHeader("figure", "burst", "paced");
    QPushButton *const getVariable = window.fraVariable->cmdGetVariable;
    const double burst = cpuPerClickUs(getVariable, std::max(rounds / 5, 20), 6);
    const double paced = cpuPerClickUs(getVariable, std::max(rounds / 50, 10), 150);
    printRatio("CPU per click", burst, paced, 1.0, "us");
    const double idleBefore = processCpuUs();
    runEventLoop(1000);
    std::printf("   %-24s %9.1f us a second\n", "idle, window open", processCpuUs() - idleBefore);

    // Apart from the above: the button's own repaints on press and release
    // would disturb the calls measured next to it.
    const auto *x11 = app.nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        std::printf("   a click through the X server: not measured, the platform is not xcb\n");
        return 0;
    }
    std::printf("   a click through the X server: pointer on the button, press and release sent\n"
                "   to the server, until the handler returned; Qt repaints the button on the\n"
                "   press and again on the release, before the handler\n");
    printHeader("operation", "X click", "bare call");
    const std::vector<Pair> serverClicks =
        measure(window, ops, link, rounds, warmup, ServerClick(x11->connection()));
    printPairs(ops, serverClicks, 0);
    return 0;
}

#include "frmmain.h"

#include "bannerbox.h"
#include "clock.h"
#include "comms.h"
#include "controls.h"
#include "io.h"
#include "ir.h"
#include "linkcall.h"
#include "statusbar.h"
#include "twips.h"
#include "variable_timer.h"
#include "windowfont.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstdio>
#include <ranges>

namespace {

// Roles the toolkit cannot tell from a plain widget: the window is a frame
// with a title, the status bar a status bar.
QAccessibleInterface *accessibleWindowPart(const QString &className, QObject *object)
{
    auto *const widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("frmMain"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("StatusBar"))
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    return nullptr;
}

} // namespace

frmMain::frmMain(LinkFactory linkFactory, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      mState(std::move(linkFactory))
{
    setObjectName(QStringLiteral("frmMain"));
    // Once is enough: the toolkit keeps each factory once.
    QAccessible::installFactory(accessibleWindowPart);
    // A line edit lays its text out in the application's font before it takes
    // its parent's, so the application gets the face too, and no other is loaded.
    const QFont face = WindowFont::font();
    QApplication::setFont(face);
    setFont(face);
    setWindowTitle(QStringLiteral("Zarvo Lumo Client Example"));
    QIcon icon(QStringLiteral(":/pictures/icon.png"));
    icon.addFile(QStringLiteral(":/pictures/icon-64.png"));
    setWindowIcon(icon);
    setFixedSize(twips(6915), twips(9075));

    fraComms = new CommsFrame(
        mState, [this](int panel, const QString &text) { StatusBar1->setPanelText(panel, text); },
        this);
    Picture1 = new BannerBox(QSize(twips(3993), twips(1905)), this);
    Controls::place(Picture1, "Picture1", {2160, 240, 4455, 1815, 1});
    fraIO = new IoFrame(mState, this);
    fraIR = new IrFrame(mState, this);
    fraVariable = new VariableFrame(mState, this);
    fraTimer = new TimerFrame(mState, this);
    fraRTC = new ClockFrame(mState, this);
    StatusBar1 = new StatusBar(this);
    Controls::place(StatusBar1, "StatusBar1", {0, 8760, 6915, 315, 7});

    orderTabs();
    wireEvents();

    // Building the window counts as the port field's first change, so the port
    // number and panel 1 agree with the field from the start.
    runReported([this] { fraComms->txtPort_Change(); });
}

frmMain::~frmMain()
{
    // The frames refer to mState; they go before it does.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
}

void frmMain::wireEvents()
{
    connect(fraComms->txtPort, &QLineEdit::textChanged, this,
            handler(fraComms, &CommsFrame::txtPort_Change));
    connect(fraComms->cmdPortOpen, &QPushButton::clicked, this,
            handler(fraComms, &CommsFrame::cmdPortOpen_Click));
    connect(fraComms->cmdPortClose, &QPushButton::clicked, this,
            handler(fraComms, &CommsFrame::cmdPortClose_Click));
    connect(fraIO->cmdGetPoint, &QPushButton::clicked, this,
            handler(fraIO, &IoFrame::cmdGetPoint_Click));
    connect(fraIO->cmdSendPoint, &QPushButton::clicked, this,
            handler(fraIO, &IoFrame::cmdSendPoint_Click));
    connect(fraIR->cmdSendIR, &QPushButton::clicked, this,
            handler(fraIR, &IrFrame::cmdSendIR_Click));
    connect(fraIR->cmdGetIR, &QPushButton::clicked, this, handler(fraIR, &IrFrame::cmdGetIR_Click));
    connect(fraVariable->cmdGetVariable, &QPushButton::clicked, this,
            handler(fraVariable, &VariableFrame::cmdGetVariable_Click));
    connect(fraTimer->cmdGetTimer, &QPushButton::clicked, this,
            handler(fraTimer, &TimerFrame::cmdGetTimer_Click));
    connect(fraRTC->cmdGetTime, &QPushButton::clicked, this,
            handler(fraRTC, &ClockFrame::cmdGetTime_Click));
    connect(fraRTC->cmdSetTime, &QPushButton::clicked, this,
            handler(fraRTC, &ClockFrame::cmdSetTime_Click));
}

void frmMain::orderTabs()
{
    // Each place is read once, not in every comparison of the sort.
    QList<std::pair<int, QWidget *>> controls;
    const QList<QWidget *> all = findChildren<QWidget *>();
    for (QWidget *control : all) {
        const QVariant tab = control->property(Controls::kTabIndexProperty);
        if (tab.isValid())
            controls.append({tab.toInt(), control});
    }
    std::stable_sort(controls.begin(), controls.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    QWidget *previous = nullptr;
    for (QWidget *control : std::views::values(std::as_const(controls))) {
        if (!(control->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, control);
        else
            control->setFocus();
        previous = control;
    }
}

void frmMain::Form_Load()
{
    fraComms->cmdPortOpen->setEnabled(true);
    callLink(mState, QLatin1StringView("ClosePort"),
             [](ControllerLink &link) { return link.ClosePort(); });
}

bool frmMain::start()
{
    return runReported([this] { Form_Load(); });
}

bool frmMain::runReported(const std::function<void()> &handler)
{
    if (mState.mLinkThread.isCalling())
        return false;
    bool done = true;
    try {
        handler();
    } catch (const Error &error) {
        if (mReportError)
            mReportError(error);
        else
            showError(error);
        done = false;
    }
    if (mCloseAfterCall) {
        mCloseAfterCall = false;
        close();
    }
    return done;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The handler that waits for the call still needs the window; it closes it
    // once it has ended.
    if (mState.mLinkThread.isCalling()) {
        mCloseAfterCall = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

namespace {

// Platforms that draw for no one: a message box there waits for a click that never comes.
bool canShowWindowsToAPerson()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

} // namespace

void frmMain::showError(const Error &error)
{
    // Before the window is shown an error ends the program, so it also goes
    // where a terminal or a script sees it.
    const bool starting = !isVisible();
    const bool canShow = canShowWindowsToAPerson();
    if (starting || !canShow) {
        std::fprintf(stderr, "%s: error %d: %s\n", qPrintable(QCoreApplication::applicationName()),
                     error.number(), qPrintable(error.text()));
    }
    if (!canShow)
        return;
    // Before the window is shown there is nothing to be modal to.
    QWidget *const owner = starting ? nullptr : this;
    QMessageBox::critical(owner, windowTitle(),
                          QStringLiteral("Error %1\n\n%2").arg(error.number()).arg(error.text()));
}

/*
 * Finds simulator arguments that put a single fault on a chosen request, by trying starting values
 * on the simulator's own picker until one fits. It also words the cause expected for an exception
 * reply.
 */
#include "faultplan.h"

#include "faults.h"

#include <modbus.h>

OneFault oneFaultOnRequest(const QString &kind, int request)
{
    // At a rate of one half the first starting values already give every pattern.
    const QString rate = kind + QStringLiteral(":0.5");
    const std::optional<Sim::FaultPlan> plan = Sim::FaultPlan::parse(rate.toStdString(), nullptr);
    if (!plan)
        qFatal("not a fault kind: %s", qPrintable(kind));
    for (std::uint32_t start = 1;; ++start) {
        Sim::FaultPicker picker(*plan, start);
        bool matches = true;
        // For request 3, a starting value fits if requests 1 and 2 draw no fault and request 3
        // draws one. The count of 1 passed below keeps later requests free of faults.
        for (int n = 1; n < request && matches; ++n)
            matches = picker.pick(std::uint64_t(n)) == Sim::Fault::None;
        if (!matches || picker.pick(std::uint64_t(request)) == Sim::Fault::None)
            continue;
        OneFault fault;
        fault.arguments = {QStringLiteral("--fault"),       rate,
                           QStringLiteral("--fault-rng"),   QString::number(start),
                           QStringLiteral("--fault-count"), QStringLiteral("1")};
        if (kind == QLatin1String("exception"))
            fault.exceptionCode = picker.exceptionCode();
        return fault;
    }
}

QString exceptionCause(std::uint8_t code)
{
    // Code 2 becomes MODBUS_ENOBASE + 2, which libmodbus names "Illegal data address".
    return QStringLiteral("the controller answered %1")
        .arg(QString::fromLocal8Bit(modbus_strerror(int(MODBUS_ENOBASE + code))));
}

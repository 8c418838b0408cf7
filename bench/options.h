#ifndef ZARVO_BENCH_OPTIONS_H
#define ZARVO_BENCH_OPTIONS_H

#include <QString>
#include <QStringList>

// The few options every benchmark takes, "--name value" each.
namespace Bench {

class Options
{
public:
    Options(const QStringList &arguments, const QStringList &known);

    QString text(const QString &name, const QString &fallback = QString()) const;
    int number(const QString &name, int fallback) const;
    // Ends the program when the option is missing.
    QString required(const QString &name) const;

private:
    QStringList mNames;
    QStringList mValues;
};

} // namespace Bench

#endif

#ifndef ZARVO_BENCH_SHOWNPROBE_H
#define ZARVO_BENCH_SHOWNPROBE_H

#include <QObject>

class QWidget;

// Watches a top-level window; once its first paint has gone through, prints
// "shown <monotonic ns>" and "vmhwm_kb <peak resident set so far>", and quits
// the application.
class ShownProbe : public QObject
{
    Q_OBJECT

public:
    explicit ShownProbe(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void report();

    bool mSeen = false;
};

#endif

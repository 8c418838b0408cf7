#ifndef ZARVO_TESTS_ENGINETEXT_H
#define ZARVO_TESTS_ENGINETEXT_H

#include "linkengine.h"

#include <QString>

// The engine's last error text, to compare with the texts the tests expect.
inline QString errorTextOf(const LinkEngine &engine)
{
    return QString::fromStdString(engine.errorText());
}

#endif

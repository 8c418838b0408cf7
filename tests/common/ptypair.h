#ifndef ZARVO_TESTS_PTYPAIR_H
#define ZARVO_TESTS_PTYPAIR_H

#include <QString>

// A new pseudo-terminal for a test's own stand-in controller: the master side
// to serve, and a raw handle of our own on the far side, which keeps the line up
// between clients and translates no byte. False, saying why, when there is none.
struct PtyPair
{
    int master = -1;
    int hold = -1;
    QString path;
};

bool openPtyPair(PtyPair *pair, QString *error);

#endif

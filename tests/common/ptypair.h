#ifndef ZARVO_TESTS_PTYPAIR_H
#define ZARVO_TESTS_PTYPAIR_H

#include <QString>

// A new pseudo-terminal for a test's own stand-in controller: the master side
// to serve, and a raw handle of our own on the far side, which keeps the line up
// between clients and translates no byte. Both are closed when it goes, unless
// taken (set to -1) by whoever serves the line.
struct PtyPair
{
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int master = -1;
    int hold = -1;
    QString path;
};

// False, saying why, when there is none.
bool openPtyPair(PtyPair *pair, QString *error);

#endif

#ifndef ZARVO_ERROR_H
#define ZARVO_ERROR_H

#include <QByteArray>
#include <QString>
#include <exception>

// The client's one error type: a number and a text. Thrown where a failure
// arises and caught only where it is reported to the user.
class Error : public std::exception
{
public:
    // The client's own error numbers; link failures carry the link's number instead.
    enum Number : int {
        Overflow = 1001,
        TypeMismatch = 1002,
        LinkUnavailable = 1003,
    };

    Error(int number, QString text) : mNumber(number), mText(std::move(text)), mWhat(mText.toUtf8())
    {
    }

    int number() const noexcept { return mNumber; }
    const QString &text() const noexcept { return mText; }
    const char *what() const noexcept override { return mWhat.constData(); }

private:
    int mNumber;
    QString mText;
    QByteArray mWhat;
};

#endif

#ifndef ZARVO_TESTS_WRITTENOUTPUT_H
#define ZARVO_TESTS_WRITTENOUTPUT_H

#include "ctlcommand.h"

#include <QString>
#include <QStringList>

// What a run of several (or a watch) handed on, in order: "out:..." and "err:..."
// entries; the output is lost after `keep` entries when keep > 0.
struct Written
{
    QStringList entries;
    int keep = 0;

    CtlWriter writer()
    {
        return [this](const std::string &output, const std::string &errorOutput) {
            if (!output.empty())
                entries << QStringLiteral("out:") + QString::fromStdString(output);
            if (!errorOutput.empty())
                entries << QStringLiteral("err:") + QString::fromStdString(errorOutput);
            return keep == 0 || entries.size() < keep;
        };
    }
};

// A command line as zarvo-ctl is given it, its words split at blanks.
inline CtlParseResult parseLine(const QString &line)
{
    std::vector<std::string> words;
    for (const QString &word : line.split(u' ', Qt::SkipEmptyParts))
        words.push_back(word.toStdString());
    return parseCtlArguments(words);
}

#endif

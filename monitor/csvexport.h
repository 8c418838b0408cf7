#ifndef ZARVO_CSVEXPORT_H
#define ZARVO_CSVEXPORT_H

#include "watchitem.h"

#include <QString>

#include <vector>

class History;

struct CsvSeries
{
    WatchItem item;
    const History *history = nullptr;
};

// Writes every reading of the items, in the order they were made, as CSV with a header
// row: time (local ISO 8601 with milliseconds and the offset), item, value, and for a
// failed read an empty value with the error's number and text. The file is replaced
// whole or not at all; false and why, naming the file, when it cannot be written.
bool writeCsv(const QString &fileName, const std::vector<CsvSeries> &series, QString *error);

// A time as the export writes it: 2026-12-24T14:05:03.120+01:00.
QString isoLocalTime(int64_t timeMs);

#endif

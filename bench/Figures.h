#pragma once

#include <QString>

// Printing of the benchmark figures: one line per figure with its goal and how it was taken.
namespace Figure {
void print(const QString& what, double value, const QString& unit, const QString& goal,
           const QString& how);
void note(const QString& text);
qint64 residentKiB();
double cpuSeconds();
double msSinceProcessStart();
} // namespace Figure

#pragma once

#include "control/Clock.h"

#include <QDateTime>

#include <utility>

// The clock at a moment the test sets; counts how often it was read.
class FixedClock : public Clock {
public:
    FixedClock() = default;
    explicit FixedClock(QDateTime at)
        : moment(std::move(at)) {}

    QDateTime now() const override {
        ++readings;
        return moment;
    }

    QDateTime moment{QDate(2024, 5, 17), QTime(13, 45, 9)};
    mutable int readings = 0;
};

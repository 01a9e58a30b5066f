#pragma once

#include "link/PortProbe.h"

// The port list as a test sets it: the start-up probe finds `probed` without opening anything,
// and the system knows `others`. Counts how often each was asked.
class FakePortLister : public PortLister {
public:
    QStringList probe(TComm&) override {
        ++probes;
        return probed;
    }
    QList<SystemPort> others() override {
        ++refreshes;
        return othersNow;
    }

    QStringList probed;
    QList<SystemPort> othersNow;
    int probes = 0;
    int refreshes = 0;
};

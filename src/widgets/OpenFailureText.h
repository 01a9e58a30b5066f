#pragma once

#include "link/Transport.h"

#include <QString>

// Why a port did not open, as the window tells the operator: the component's own message
// first, then the device and the system's reason, then what the operator can do about it.
QString DescribeOpenFailure(const OpenFailure& failure);

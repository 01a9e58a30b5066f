#pragma once

#include "link/Transport.h"

#include <QString>

// Why the line was lost, as the window tells the operator.
QString LossReasonText(const LineLoss& loss);

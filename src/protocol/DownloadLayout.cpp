/*
 * Adds up bytes one by one for a download frame's checksum.
 */
#include "protocol/DownloadLayout.h"

quint32 ByteSum(const quint8* bytes, qint32 count) {
    quint32 sum = 0;
    for (qint32 i = 0; i < count; ++i)
        sum += bytes[i];
    return sum;
}

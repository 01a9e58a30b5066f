#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Bytes that look like a real file's (every value, no pattern a frame would hide), the same
// for the same seed.
inline QByteArray contentsOf(int size, quint32 seed) {
    QByteArray b(size, '\0');
    quint32 x = seed;
    for (int i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = char(x >> 24);
    }
    return b;
}

// The file's path in `dir`; empty when it could not be written whole.
inline QString writeFile(const QTemporaryDir& dir, const QString& name,
                         const QByteArray& contents) {
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(contents) != contents.size())
        return QString();
    return path;
}

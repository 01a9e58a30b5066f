#pragma once

#include "download/OpenFilesDialog.h"

#include <QList>
#include <QStringList>

// The file dialog as the operator answers it: each run takes the next of `answers`, and an
// empty answer, or none left, is a cancelled dialog. Counts the runs.
class FakeOpenFilesDialog : public OpenFilesDialog {
public:
    QStringList run() override {
        ++runs;
        return answers.isEmpty() ? QStringList() : answers.takeFirst();
    }

    QList<QStringList> answers;
    int runs = 0;
};

/*
 * Checks the download window's widgets and helpers under Qt Test: the download group's captions,
 * layout and text fit; the progress form and its finish button; how the progress scale maps file
 * sizes to bar ranges; how the design's filter string becomes Qt name filters; and how the
 * open-files dialog is set up. Each slot builds its own objects. The group test goes through
 * WindowFixture, with a FakeOpenFilesDialog handed in through WindowSeams. The dialog tests use a
 * real QFileDialog prepared by SetUpOpenFilesDialog.
 */
#include "download/DownloadFileGroup.h"
#include "download/Form2.h"
#include "download/OpenFilesDialog.h"
#include "download/ProgressScale.h"
#include "support/FakeOpenFilesDialog.h"
#include "support/WindowFixture.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// The width a control needs to show its text whole.
int textWidth(const QWidget* w, const QString& text) {
    // horizontalAdvance gives pixels in the widget's own font, so the result compares directly
    // with the widget's width().
    return w->fontMetrics().horizontalAdvance(text);
}

} // namespace

// The download group's and the progress window's controls, the bar's scale and the dialog.
class TestDownloadWidgets : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void groupControlsAtStart() {
        FakeOpenFilesDialog dialog; // never answered: a cancelled dialog
        WindowSeams seams;
        seams.openFilesDialog = &dialog;
        WindowFixture f(seams);
        DownloadFileGroup& g = *f.window().grpDownloadFile;
        QCOMPARE(g.lblDownLoadPath->text(), QStringLiteral("文件路径："));
        QCOMPARE(g.edtDownloadFile->text(), QStringLiteral(" "));
        QCOMPARE(g.lblDownloading->text(), QStringLiteral(" "));
        QCOMPARE(g.pbDownloadFile->minimum(), 0);
        QCOMPARE(g.pbDownloadFile->maximum(), 100);
        QCOMPARE(g.pbDownloadFile->value(), 0);
        QCOMPARE(g.btnSelFile->text(), QStringLiteral("选择文件"));
        QCOMPARE(g.btnDownloadFile->text(), QStringLiteral("下载文件"));
        for (const char* name : {"lblDownLoadPath", "edtDownloadFile", "lblDownloading",
                                 "pbDownloadFile", "btnSelFile", "btnDownloadFile"})
            QVERIFY2(f.find<QWidget>(name) && f.find<QWidget>(name)->parent() == &g, name);

        // Top to bottom: path row, status, bar, the two buttons with the choose button left.
        QCOMPARE(g.lblDownLoadPath->y() / 10, g.edtDownloadFile->y() / 10);
        // geometry().right() is x + width - 1, so widgets that touch pass and widgets that overlap
        // fail. For example, a label at x 10 and width 50 ends at 59, and an edit at x 60 passes.
        QVERIFY(g.lblDownLoadPath->geometry().right() < g.edtDownloadFile->x());
        QVERIFY(g.edtDownloadFile->geometry().bottom() < g.lblDownloading->y());
        QVERIFY(g.lblDownloading->geometry().bottom() < g.pbDownloadFile->y());
        QVERIFY(g.pbDownloadFile->geometry().bottom() < g.btnSelFile->y());
        QCOMPARE(g.btnSelFile->y(), g.btnDownloadFile->y());
        QVERIFY(g.btnSelFile->geometry().right() < g.btnDownloadFile->x());
        // contentsRect leaves out the group's frame and contents margins, so a child reaching into
        // the border fails the check below.
        const QRect inside = g.contentsRect();
        for (QWidget* w : g.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(inside.contains(w->geometry()), qPrintable(w->objectName()));

        // Nothing cut off: the longest status text with an 8.3 name, and the captions.
        QVERIFY(textWidth(g.lblDownLoadPath, g.lblDownLoadPath->text()) <=
                g.lblDownLoadPath->width());
        // This is the widest status text expected: the caption followed by a 12-character 8.3
        // name.
        QVERIFY(textWidth(g.lblDownloading, QStringLiteral("正在下载：ABCDEFGH.GIF")) <=
                g.lblDownloading->width());
        // The 12 pixels of slack demand room beyond the bare caption, not an exact fit.
        for (QPushButton* b : {g.btnSelFile, g.btnDownloadFile})
            QVERIFY(textWidth(b, b->text()) + 12 <= b->width());
    }

    void progressWindow() {
        Form2 form;
        QCOMPARE(form.objectName(), QStringLiteral("Form2"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Form2"));
        QCOMPARE(form.size(), QSize(315, 180));
        QVERIFY(!form.isVisible());
        QCOMPARE(form.lblDownloading->objectName(), QStringLiteral("lblDownloading"));
        QCOMPARE(form.lblDownloading->text(), QStringLiteral("正在下载："));
        QCOMPARE(form.pbDownloadFile->objectName(), QStringLiteral("pbDownloadFile"));
        QCOMPARE(form.pbDownloadFile->value(), 0);
        QCOMPARE(form.btnFinishDownload->objectName(), QStringLiteral("btnFinishDownload"));
        QCOMPARE(form.btnFinishDownload->text(), QStringLiteral("下载完毕"));
        // Child geometry is relative to the form, so the form's own rect(), not its geometry(), is
        // the matching frame.
        const QRect inside = form.rect();
        for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(inside.contains(w->geometry()), qPrintable(w->objectName()));

        // The form has to be shown and exposed before the click, so that the hidden state checked
        // afterwards comes from the button alone.
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTest::mouseClick(form.btnFinishDownload, Qt::LeftButton);
        QVERIFY(!form.isVisible());
    }

    void progressScale_data() {
        // This is the largest size a QProgressBar's int range can hold unscaled; a size one larger
        // forces scaling.
        constexpr quint32 intMax = quint32(std::numeric_limits<int>::max());
        QTest::addColumn<quint32>("size");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("position");
        // An empty file still gets a maximum of 1, because a 0..0 range makes a QProgressBar show
        // a busy indicator instead of a bar.
        QTest::newRow("empty file") << 0u << quint64(0) << 1 << 0;
        QTest::newRow("1000 bytes, one block") << 1000u << quint64(128) << 1000 << 128;
        // The position is capped at the size: 384 bytes counted on a 256-byte file read as 256.
        QTest::newRow("never past the end") << 256u << quint64(384) << 256 << 256;
        QTest::newRow("largest unscaled")
            << intMax << quint64(intMax) << int(intMax) << int(intMax);
        // A size of 2^31 overflows int, so the maximum and the position are both halved: 2^30 and
        // 256 / 2 = 128.
        QTest::newRow("scaled by two")
            << intMax + 1 << quint64(256) << int((intMax + 1) / 2) << 128;
        // Halving 0xFFFFFFFF gives 2147483647 after truncation, exactly intMax, so the whole file
        // still reaches the end of the bar.
        QTest::newRow("largest accepted, whole")
            << 0xFFFFFFFFu << quint64(0xFFFFFFFFu) << int(intMax) << int(intMax);
    }
    void progressScale() {
        QFETCH(quint32, size);
        QFETCH(quint64, bytes);
        QFETCH(int, maximum);
        QFETCH(int, position);
        const ProgressScale scale(size);
        QCOMPARE(scale.maximum(), maximum);
        QCOMPARE(scale.position(bytes), position);
    }

    void nameFilters_data() {
        QTest::addColumn<QString>("design");
        QTest::addColumn<QStringList>("qt");
        // Each label|pattern pair becomes "label (pattern)". The label keeps its own parentheses,
        // and *.* turns into * in the last choice.
        QTest::newRow("the dialog's choices")
            << DownloadFileFilter
            << QStringList{QStringLiteral("动态图片(*.gif) (*.gif)"),
                           QStringLiteral("静态图片(*.BMP) (*.bmp)"),
                           QStringLiteral("语音文件(*.wav) (*.wav)"),
                           QStringLiteral("所有文件(*.*) (*)")};
        // Patterns joined by semicolons in the design come out separated by spaces within one
        // filter.
        QTest::newRow("several patterns") << QStringLiteral("图片|*.gif;*.bmp")
                                          << QStringList{QStringLiteral("图片 (*.gif *.bmp)")};
        // A trailing label with no pattern after it produces no filter.
        QTest::newRow("label without pattern ignored")
            << QStringLiteral("a|*.a|b") << QStringList{QStringLiteral("a (*.a)")};
    }
    void nameFilters() {
        QFETCH(QString, design);
        QFETCH(QStringList, qt);
        QCOMPARE(QtNameFilters(design), qt);
    }

    void dialogSetUp() {
        QFileDialog dialog;
        SetUpOpenFilesDialog(dialog);
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFiles);
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog.nameFilters(), QtNameFilters(DownloadFileFilter));
        QVERIFY(dialog.isSizeGripEnabled());
        // QDir is compared instead of the strings, so two spellings of the same folder still
        // match.
        QCOMPARE(QDir(dialog.directory()), QDir(OpenFilesStartFolder()));
        // The choices read as designed, each once.
        auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        // The type combo is looked up by its object name; the test stops here if the dialog has no
        // such child.
        QVERIFY(types);
        QStringList shown;
        for (int i = 0; i < types->count(); ++i)
            shown << types->itemText(i);
        // The combo shows only the labels, without the pattern lists that nameFilters() adds to
        // each entry.
        QCOMPARE(shown,
                 (QStringList{QStringLiteral("动态图片(*.gif)"), QStringLiteral("静态图片(*.BMP)"),
                              QStringLiteral("语音文件(*.wav)"), QStringLiteral("所有文件(*.*)")}));
        QCOMPARE(types->currentIndex(), 0);
        // The first choice is preselected, and its shown text is what selectedNameFilter reports.
        QCOMPARE(dialog.selectedNameFilter(), shown.first());
    }

    // Patterns match whatever the letter case, as on the design's system.
    void choicesFilterTheFolder_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QStringList>("listed");
        QTest::newRow("gif") << 0 << QStringList{QStringLiteral("a.gif")};
        QTest::newRow("bmp") << 1 << QStringList{QStringLiteral("b.BMP"), QStringLiteral("c.bmp")};
        QTest::newRow("wav") << 2 << QStringList{QStringLiteral("d.wav")};
        QTest::newRow("all") << 3
                             << QStringList{QStringLiteral("a.gif"), QStringLiteral("b.BMP"),
                                            QStringLiteral("c.bmp"), QStringLiteral("d.wav"),
                                            QStringLiteral("noext")};
    }
    void choicesFilterTheFolder() {
        QFETCH(int, choice);
        QFETCH(QStringList, listed);
        QTemporaryDir dir;
        // One file per pattern, with both letter cases for bmp, plus a file with no extension that
        // only the all-files choice admits.
        for (const char* name : {"a.gif", "b.BMP", "c.bmp", "d.wav", "noext"}) {
            QFile file(dir.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QFileDialog dialog;
        SetUpOpenFilesDialog(dialog);
        dialog.setDirectory(dir.path());
        // Indices follow the design's order: 0 gif, 1 bmp, 2 wav, 3 all files.
        dialog.selectNameFilter(dialog.nameFilters().at(choice));
        auto* model = dialog.findChild<QFileSystemModel*>();
        QVERIFY(model);
        const QModelIndex root = model->index(dir.path());
        // QFileSystemModel fills its rows from a background thread, so the test polls until the
        // folder's entries appear.
        QTRY_VERIFY(model->rowCount(root) > 0);
        QStringList shown;
        for (int i = 0; i < model->rowCount(root); ++i) {
            const QModelIndex index = model->index(i, 0, root);
            // Only enabled rows count, so a file that the filter disables instead of hiding is
            // also left out.
            if (model->flags(index) & Qt::ItemIsEnabled)
                shown << model->fileName(index);
        }
        // Sorting makes the comparison independent of the model's row order.
        shown.sort();
        QCOMPARE(shown, listed);
    }

    void startFolderIsTheDesktopOrHome() {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // Pointing the config folder inside the temporary home keeps the real user's settings from
        // steering the Desktop lookup.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral(".config"))));
        // With no Desktop folder yet, the start folder falls back to the home folder itself.
        const QString withoutDesktop = OpenFilesStartFolder();
        QDir(home.path()).mkdir(QStringLiteral("Desktop"));
        const QString withDesktop = OpenFilesStartFolder();
        // The environment is restored before the comparisons, because a failing QCOMPARE returns
        // from the slot and would leave the temporary HOME set for later tests.
        qputenv("HOME", oldHome);
        if (oldConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(withoutDesktop, home.path());
        QCOMPARE(withDesktop, home.filePath(QStringLiteral("Desktop")));
    }
};

// QTEST_MAIN is used because these tests create widgets, which need a full application object.
QTEST_MAIN(TestDownloadWidgets)
#include "tst_downloadwidgets.moc"

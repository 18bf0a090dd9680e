// Times opening a large file in the Context tab (not a test; run by hand):
//
//   build/tests/context/bench_context_open FILE [REPEAT]
//
// FILE becomes the CLAUDE.md of a temporary project (through a link), which a
// Context tab then opens. Prints, per run, the time to read the file into
// the tab's state, the time until the tab has painted it, and the process's
// peak memory.

#include "catalogue/Project.h"
#include "context/ContextDrafts.h"
#include "context/ContextEditor.h"
#include "context/ContextView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEAT]\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QString file = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
    QTemporaryDir project;
    if (!QFile::link(file, project.filePath(QStringLiteral("CLAUDE.md")))) {
        std::fprintf(stderr, "cannot link %s\n", argv[1]);
        return 1;
    }
    const Project p{project.path(), std::nullopt, false};
    std::printf("file: %s, %lld bytes\n", argv[1], (long long)QFileInfo(file).size());
    for (int run = 0; run < repeat; ++run) {
        ContextDrafts drafts;
        QElapsedTimer t;
        t.start();
        ContextEditor editor(p, &drafts);
        editor.scan();
        const qint64 loadMs = t.elapsed();

        t.restart();
        ContextView view(p);
        view.resize(1200, 760);
        view.show();
        QPixmap frame = view.grab();
        QCoreApplication::processEvents();
        const qint64 shownMs = t.elapsed();

        struct rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("run %d: read %lld ms (%lld characters, %s), tab shown and painted %lld ms, "
                    "peak memory %ld MiB\n",
                    run + 1, (long long)loadMs, (long long)editor.text().size(),
                    editor.isReadOnly() ? qPrintable(editor.readOnlyNote()) : "editable",
                    (long long)shownMs, usage.ru_maxrss / 1024);
    }
    return 0;
}

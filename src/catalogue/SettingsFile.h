#pragma once

#include "catalogue/AtomicFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

// One of the program's own settings files (projects.json, prices.json): read
// once at start, replaced whole at every save. A file that was there but
// could not be used (unreadable, not the document it should be, or holding
// an invalid entry) is kept aside as "<name>.damaged-<yyyy-MM-dd_HH-mm-ss>"
// before the first save replaces it, so what it held is never lost. A link
// is written through. Not thread-safe; one owner.
class SettingsFile {
public:
    enum class State {
        Missing, // nothing there (or a link to nothing): a save creates it
        Read,    // read and used whole, or already replaced by a save
        Damaged, // there, but not usable as it is: kept aside before a save
    };

    explicit SettingsFile(QString path) : m_path(std::move(path)) {}

    const QString& path() const { return m_path; }
    State state() const { return m_state; }

    // Reads the file: its bytes, or none when it is missing (state Missing) or
    // cannot be read as a regular file of at most `maxBytes` (state Damaged).
    std::optional<QByteArray> read(qint64 maxBytes);
    // What was read did not decode whole.
    void markDamaged() { m_state = State::Damaged; }

    struct Saved {
        AtomicFile::Result result;
        QString kept; // the copy of the damaged file that this save made, if any
    };
    // Keeps a damaged file aside (once), then replaces the file with `bytes`.
    // When the damaged file cannot be kept, nothing is written and the result
    // says why.
    Saved save(const QByteArray& bytes);

    // The path a damaged copy made at `when` gets: beside the file, with the
    // local date and time, and a counter after it when that name is taken.
    static QString damagedName(const QString& path, const QDateTime& when);

private:
    QString m_path;
    State m_state = State::Missing;
};

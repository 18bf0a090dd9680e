#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// The /proc/<pid>/cmdline files of the processes on the machine, held open
// from one scan to the next. Opening such a file is most of what reading it
// costs; an open one is read again with one pread. The open file stands for
// the process it was opened for, not for its number, so:
//   - a read gives the command line as it is now (after an exec, or after the
//     program rewrote its title);
//   - once the process has ended and been reaped, the read fails (ESRCH), also
//     when its number was given to another process meanwhile: the file is
//     closed and the number opened afresh;
//   - a process that ended but is not reaped, or a kernel thread, reads as
//     nothing: it runs no program.
// At most capacity() files are held; the rest are opened, read and closed at
// every scan. All files are closed with the table, never inherited by a child
// program (close-on-exec).
//
// One scan at a time uses a table: a Pass holds its lock from start to end.
class ProcTable {
public:
    // The capacity is defaultCapacity().
    ProcTable();
    explicit ProcTable(size_t capacity);
    ~ProcTable();
    ProcTable(const ProcTable&) = delete;
    ProcTable& operator=(const ProcTable&) = delete;

    // Half the soft limit of open files, and never more than 4096: the rest
    // of the program keeps the other half for its own files.
    static size_t defaultCapacity();

    size_t capacity() const;
    // Files beyond a smaller capacity are closed at once.
    void setCapacity(size_t capacity);
    // How many files the table holds open now.
    size_t openFiles() const;
    // Closes every file; the next scan opens them again.
    void clear();

    // One walk over /proc, in the order its listing gives the pids (rising).
    // Without a table every read opens, reads and closes its file. The
    // files of processes the walk did not meet are closed when it ends.
    class Pass {
    public:
        explicit Pass(ProcTable* table);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        // Reads the start of the command line of `pid` (below the open /proc
        // folder `procFd`) into `out`: at least its first two words, or all of
        // it when shorter. False, with errno set, when the process is gone or
        // its file cannot be read.
        bool readCommandLine(int procFd, int pid, std::string& out);

    private:
        ProcTable* m_table;
        std::unique_lock<std::mutex> m_lock;
        size_t m_next = 0; // the first of the table's files not yet met
    };

private:
    struct Entry {
        int pid;
        int fd;
    };
    void closeAll(std::vector<Entry>& entries);
    void trimTo(size_t capacity);

    mutable std::mutex m_mutex;
    size_t m_capacity;
    std::vector<Entry> m_entries; // by rising pid, from the last walk
    std::vector<Entry> m_met;     // the walk under way
};

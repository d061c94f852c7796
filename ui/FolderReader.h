// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads folders, probes them and lists the volumes on a small fixed pool of
// threads, so that a disk that does not answer (a dead network share, a
// FUSE daemon that stopped) never holds up the window. Everything here is
// asked for and answered on the window's thread; only the disk work runs on
// the pool.
//
// Exit: the pool's threads are owned by background:: and joined when the
// application object goes; one stuck in a system call of a dead mount is
// left to itself and leaves as soon as it comes back, touching nothing but
// its request. It reaches a receiver only through the subscription's
// hand-over, which the receiver cut when it went away. The work itself uses
// plain POSIX calls and the standard library only.

#include "ui/ThreadHandOver.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace snimkovna {

// A folder's visible subfolders in the order the disk gave them, and for
// each whether it has subfolders itself, as far as that was found out.
struct SubfolderList {
    enum Probe : std::int8_t { Unknown = -1, None = 0, Some = 1 };
    bool listed = false;  // names hold the whole list
    bool failed = false;  // the folder cannot be read
    std::vector<std::string> names;
    std::vector<Probe> probes;  // as many as names once listed
    std::size_t probed = 0;     // probes[0, probed) are known
};

// A file system mounted where the user keeps drives, not yet looked at.
struct VolumeCandidate {
    std::string caption;     // the label, or the mount point's last part
    std::string mountPoint;  // bytes
};

// What a look at one folder or volume found.
struct FolderProbe {
    bool mounted = true;  // statfs answered
    bool hasSubfolders = false;
};

// What a one-off piece of disk work asked of the readers (a folder made,
// one renamed, a folder's links resolved) came to.
struct FolderTaskOutcome {
    std::string result;  // what the work found or made (bytes), as it says
    std::string error;   // the text for the error display; empty when it worked
};

// Where a folder given by name (on the command line, remembered from the
// last run) lies: links resolved, a relative name under the current folder.
struct FolderLocation {
    bool folder = false;  // it exists and is a folder
    int error = 0;        // why not: the errno of stat, ENOTDIR for a file
    std::string path;     // links resolved
    // The Desktop's and the home folder's paths, links resolved likewise.
    std::string desktop;
    std::string home;
    // The mount point of the drive under "Počítač" that holds it, if any.
    std::string volume;
};

class FolderRequest;

// A reader's hold on one request. The callbacks run on the thread of the
// receiver given when it was made, never after the subscription is gone.
class FolderSubscription {
public:
    ~FolderSubscription();
    FolderSubscription(const FolderSubscription&) = delete;
    FolderSubscription& operator=(const FolderSubscription&) = delete;

    bool done() const;
    // No answer came within FolderReader::kNoAnswerMs.
    bool silent() const;
    // Valid to read on the receiver's thread, from within the callbacks or
    // after them; the request fills it in.
    SubfolderList listing() const;
    // probes[from, to) of the listing, names included; copies no more.
    void probesSince(std::size_t from, std::vector<SubfolderList::Probe>& out, std::size_t& to) const;
    std::vector<VolumeCandidate> volumes() const;
    FolderProbe probe() const;
    FolderTaskOutcome outcome() const;
    FolderLocation location() const;

private:
    friend class FolderReader;
    friend class FolderRequest;
    explicit FolderSubscription(QObject* receiver) : handOver_(receiver) {}
    // Receiver's thread, through the hand-over.
    void deliverNews();

    std::shared_ptr<FolderRequest> request_;
    std::function<void()> news_;
    std::function<void()> silence_;
    bool silent_ = false;
    // Last, so that it is cut first: the request's thread reaches the
    // subscription through it alone.
    ThreadHandOver handOver_;
};

class FolderReader {
public:
    // After this long without an answer an entry is shown as not answering.
    static constexpr int kNoAnswerMs = 3000;
    // Threads of the pool: a few dead mounts can hold some of them for good
    // and still leave the rest to the folders that do answer.
    static constexpr int kThreads = 4;

    static FolderReader& instance();

    // news: something new arrived (also the end); silent: nothing came for
    // kNoAnswerMs. A request for a folder that is being read already joins
    // that one: a folder is never asked twice at once.
    using News = std::function<void()>;
    std::unique_ptr<FolderSubscription> listFolder(const std::string& path, QObject* receiver, News news,
                                                   News silent);
    std::unique_ptr<FolderSubscription> probe(const std::string& path, QObject* receiver, News news, News silent);
    std::unique_ptr<FolderSubscription> listVolumes(QObject* receiver, News news, News silent);
    // A one-off piece of disk work (mkdir, rename, realpath), done by a
    // thread of the pool: a disk that does not answer holds that thread, not
    // the window. Never joined to another request; an error it throws is
    // its outcome's error.
    using Task = std::function<FolderTaskOutcome()>;
    std::unique_ptr<FolderSubscription> task(Task work, QObject* receiver, News news, News silent);
    // The mount table changed: a listing of the volumes asked for from now
    // on reads it afresh rather than join one that may have read it before.
    void mountTableChanged();
    // Whether the path names a folder, and where it lies (stat, realpath
    // and the mount table, each of which a dead disk may hang).
    std::unique_ptr<FolderSubscription> locate(const std::string& path, QObject* receiver, News news);

    // Requests asked for and not yet answered in full; for the tests.
    int pending() const;

private:
    FolderReader() = default;
    std::unique_ptr<FolderSubscription> subscribe(const std::string& key,
                                                  const std::function<void(FolderRequest&)>& work,
                                                  QObject* receiver, News news, News silent);
    void worker();

    struct Shared;
    Shared* shared_ = nullptr;
    std::once_flag started_;
    std::uint64_t tasks_ = 0;  // window's thread: names each task's request
    unsigned mountTableChanges_ = 0;  // window's thread
};

}  // namespace snimkovna

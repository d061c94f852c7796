// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Moving one entry into its day folder without ever replacing anything and
// without ever leaving a half-written picture under its name.

#include "archive/copy/MoverBuffers.h"
#include "archive/card/ReadLease.h"
#include "archive/base/StayReason.h"
#include "archive/posix/UniqueFd.h"

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace snimkovna {

class NewFolderParents;
class PrefetchedBytes;
// A card's picture whose copy is published in its day folder and waits
// there, with the card's file open under its lease, for the folder's fsync.
struct CardPicture;

struct MoveResult {
    bool moved = false;
    StayReason reason = StayReason::IoError;  // when not moved; means nothing when moved
    int error = 0;                            // the errno behind reason, 0 where none
    std::uint64_t bytesCopied = 0;            // 0 for a rename
    // The copy could be read back only through the system's cache (FUSE,
    // network file systems, a file system that refuses O_DIRECT).
    bool checkedThroughCache = false;

    static MoveResult done(std::uint64_t bytes = 0, bool throughCache = false)
    {
        MoveResult result;
        result.moved = true;
        result.bytesCopied = bytes;
        result.checkedThroughCache = throughCache;
        return result;
    }
    static MoveResult stayed(StayCause why, std::uint64_t bytes = 0, bool throughCache = false)
    {
        MoveResult result;
        result.reason = why.reason;
        result.error = why.error;
        result.bytesCopied = bytes;
        result.checkedThroughCache = throughCache;
        return result;
    }
    // The day folder's fsync failed: final for the run, no other picture may
    // rely on that folder.
    bool dayFolderSyncFailed = false;
    // With deletions deferred (EntryMover::deferDeletions): the copy is
    // published, durable and verified, but its name is not durable yet; the
    // picture is still on the card until finishPublished says otherwise.
    std::shared_ptr<CardPicture> awaitingFolderSync;
    // With copies overlapped (EntryMover::overlapCopies): the copy is
    // written and is being flushed and read back; its outcome is
    // finishCopyInFlight's. Nothing else of this result counts.
    bool copyInFlight = false;
};

// A step of a move, each in the order the move takes them. One that fails
// says why the picture stays, with the errno behind it; an empty answer
// lets the next step go on.
using MoveStep = std::optional<StayCause>;

class EntryMover {
public:
    // Called while a file is copied, with the bytes of it done so far.
    using CopyProgress = std::function<void(std::uint64_t)>;

    explicit EntryMover(CopyProgress progress = {});
    ~EntryMover();
    EntryMover(const EntryMover&) = delete;
    EntryMover& operator=(const EntryMover&) = delete;

    // Moves sourceFd/name (whose lstat from the listing is listed) into
    // dayFd under the same name. Within one volume a rename that never
    // replaces; across volumes a verified copy, then the source removed.
    // prefetched, if given, holds the picture's first bytes, already read
    // off the card from the listed file: the copy starts with them.
    MoveResult move(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                    dev_t dayDevice, PrefetchedBytes* prefetched = nullptr);

    // Why a picture would stay whose name is taken in dayFd: what a move
    // would say, found by looking only (reads, no change on either side).
    StayReason judgeTakenName(int sourceFd, const std::string& name, const struct stat& listed, int dayFd);

    // The path the card's folder was opened by: a picture that seems to
    // have vanished is told apart from a card that went away by it.
    void setSourceFolderPath(std::string path) { sourcePath_ = std::move(path); }

    // Folders made by the run whose parents must be durable before a
    // picture inside them may leave the card; synced before each deletion.
    void relyOnNewFolders(NewFolderParents* parents) { newFolders_ = parents; }

    // Whether a copy across volumes stops once published (the result's
    // awaitingFolderSync), so that one fsync of the day folder covers a batch
    // of pictures: see finishPublished.
    void deferDeletions(bool defer) { deferDeletions_ = defer; }

    // Whether a copy across volumes reads the card's picture once more, past
    // the page cache where the card allows, once the archive's copy is
    // verified: a card that gives other bytes the second time keeps its
    // picture (StayReason::CardUnstable).
    void readCardTwice(bool twice) { readCardTwice_ = twice; }

    // Whether a copy across volumes, once written, is flushed and read back
    // on a thread of its own while the caller goes on to the next picture
    // (the result's copyInFlight): the disk then flushes one copy while the
    // next one is written. Only with deletions deferred. In turn, once
    // move() has answered copyInFlight: finishCopyInFlight() for the copy
    // before, if one is in flight, then flushCopyInFlight() for this one.
    // The copy's later steps (the second read of the card, the checks
    // before publishing, the publish) wait for finishCopyInFlight.
    void overlapCopies(bool overlap) { overlapCopies_ = overlap; }
    // Whether everything runs on the caller's thread, in the order a thread
    // beside it would make its calls at the latest: for a caller that counts
    // every call in the order made (RunOptions::readAheadOnRunThread).
    void callsInOneOrder(bool inOneOrder) { inOneOrder_ = inOneOrder; }
    // Hands the copy move() has just written to the flusher.
    void flushCopyInFlight();
    // Abandons the copy move() has just written instead (a run that stops
    // for want of resources): it goes, unpublished, and the picture stays
    // as it was.
    void dropCopyWritten();
    // The outcome of the copy being flushed: waits for its flush and
    // read-back and takes its remaining steps; what move() would have
    // answered for it. Only while copyInFlight() says so.
    MoveResult finishCopyInFlight();
    // Whether a copy handed to the flusher waits for finishCopyInFlight.
    bool copyInFlight() const { return flushing_ != nullptr; }

    // Makes the names of the pictures published in the day folders dayFds
    // durable with one fsync of each folder, issued at once with those of
    // the parents of the folders the run made (fsyncTogether in
    // FolderChain.h): in dayErrors, for each day folder, 0 or the errno of
    // its fsync; returned, 0 or the errno of the first parent that failed
    // (a failing parent is among the run's failed folders). Final either way.
    int syncPublished(const std::vector<int>& dayFds, std::vector<int>& dayErrors);
    // Only after syncPublished has returned for its folder: deletes the
    // picture from the card if it is still the unchanged file that was
    // copied, its lease intact.
    MoveResult settlePublished(const CardPicture& picture);
    // The same, touching nothing of a mover, so that another thread may
    // settle one picture while the mover copies the next: buffer (of
    // kBufferSize bytes) is that thread's, for reading the card's file again
    // where its content must decide.
    static MoveResult settlePublished(const CardPicture& picture, AlignedBuffer& buffer);
    // The published copy taken back, so that the picture is exactly where it
    // was: after a failed sync, or where the picture may not leave the card.
    static void takeBackPublished(const CardPicture& picture);

private:
    using Picture = CardPicture;
    class TemporaryCopy;
    struct CopyInFlight;
    class Flusher;
    // How a copy on the day folder's volume can be read back from the medium.
    enum class ReadBackWay { FromTheMedium, CacheIsTheMedium, ThroughTheCache };

    MoveResult moveEntry(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                         dev_t dayDevice, PrefetchedBytes* prefetched);
    MoveResult rename(int sourceFd, const std::string& name, const struct stat& listed, int dayFd);
    MoveResult copyAcross(int sourceFd, const std::string& name, const struct stat& listed, int dayFd,
                          PrefetchedBytes* prefetched);
    MoveStep createTemporary(int dayFd, const struct stat& dayStat, TemporaryCopy& copy);
    MoveStep copyContent(Picture& picture, TemporaryCopy& copy, ReadBackWay way, std::uint64_t& hash);
    // The copy's fsync and its read-back: what the flusher does.
    MoveStep flushAndReadBack(CopyInFlight& flight);
    // The copy's steps after its read-back, flushed saying how that went.
    MoveResult completeCopy(CopyInFlight& flight, MoveStep flushed);
    MoveStep verifyFromTheMedium(TemporaryCopy& copy, ReadBackWay way, std::uint64_t hash, bool& throughCache);
    MoveStep readCardAgain(const Picture& picture, std::uint64_t hash);
    MoveStep publish(TemporaryCopy& copy, const Picture& picture);
    MoveStep makeDurable(TemporaryCopy& copy, const Picture& picture, bool& dayFolderSyncFailed);
    static MoveResult removeSource(const Picture& picture, std::uint64_t copied, bool throughCache,
                                   AlignedBuffer& buffer);
    static MoveStep confirmByContent(const Picture& picture, UniqueFd& fd, std::optional<ReadLease>& lease,
                                     AlignedBuffer& buffer);
    StayCause classifyConflict(int sourceFd, const std::string& name, const struct stat& listed, int dayFd);
    ReadBackWay readBackWay(int dayFd, dev_t device);
    bool canPublishUnderTemporaryName(int dayFd, const struct stat& dayStat);
    std::string nextTempName();

    CopyProgress progress_;
    AlignedBuffer buffer_;
    AlignedBuffer verifyBuffer_;
    AlignedBuffer directBuffer_;  // for reading back around the cache, made when first needed
    AlignedBuffer readBackBuffer_;  // the read-back's through the cache: the flusher's own
    std::optional<dev_t> tmpfileRefusedOn_;  // a volume that refused an unnamed temporary
    std::optional<dev_t> readBackKnownOn_;   // the volume whose readBackWay_ is known
    ReadBackWay readBackWay_ = ReadBackWay::FromTheMedium;
    std::uint64_t tempCounter_ = 0;
    NewFolderParents* newFolders_ = nullptr;
    std::string sourcePath_;
    // The day folder last looked at for publishing from a hidden temporary
    // name, and whether its file system can do that without replacing.
    std::optional<std::pair<dev_t, ino_t>> namedTempFolder_;
    bool namedTempPublishes_ = false;
    bool deferDeletions_ = false;
    bool readCardTwice_ = false;
    bool overlapCopies_ = false;
    bool inOneOrder_ = false;
    std::unique_ptr<CopyInFlight> written_;   // written by move(), not yet handed on
    std::unique_ptr<CopyInFlight> flushing_;  // flushed and read back by flusher_
    // Last, so that it goes first: its thread works on the members above.
    std::unique_ptr<Flusher> flusher_;
};

}  // namespace snimkovna

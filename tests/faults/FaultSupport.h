// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every fault case shares: scratch folders and second file systems, a
// picture set written to a source folder, a host that records what the run
// said, and the check of the one promise that matters: every picture exists
// complete under its own name in the source folder or its day folder (or
// both), never half-written, never overwritten, no temporary copy in sight.

#include "archive/ArchiveHost.h"
#include "archive/MoveRun.h"
#include "Mounts.h"
#include "TempTree.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace faults {

// A scratch folder, removed afterwards; SNIMKOVNA_FAULT_SCRATCH may place it.
class Scratch : public snimkovna::test::TempTree {
public:
    Scratch();
};

// A tmpfs of the given size (root only); whyNot() says why there is none.
using Tmpfs = snimkovna::test::TmpfsMount;

struct Picture {
    std::string name;
    std::string bytes;
    std::time_t mtime = 0;        // set on writing
    long mtimeNsec = 0;
    struct timespec stored {};    // what the file system kept, read back
    // Something already in the day folder under this name before the run:
    // it must be there unchanged afterwards, and the picture must stay.
    bool clash = false;
    std::string clashBytes;
};

Picture makePicture(std::string name, std::size_t size, std::time_t when, unsigned long long seed,
                    long mtimeNsec);

inline std::time_t localTime(int year, int month, int day, int hour = 10, int minute = 0, int second = 0)
{
    return snimkovna::test::localTime(year, month, day, hour, minute, second);
}
std::string randomBytes(std::size_t size, unsigned long long seed);

// The archive folder at path: a tmpfs of its own when the move is to cross
// volumes (check ok() on what comes back), a plain folder otherwise.
std::unique_ptr<Tmpfs> makeArchive(const std::string& path, bool crossVolume);


// "Rok 2012" and "05.3.2012" for a picture's last-write time; the month
// folder in between is matched by its year only, so that the check does not
// depend on the locale's month names.
std::string yearFolderOf(std::time_t t);
std::string dayFolderOf(std::time_t t);

// Writes the pictures (and any clash files, into a day folder named with
// the month name given by monthFolder) and records what was stored.
void writePictures(const std::string& source, const std::string& archive, std::vector<Picture>& pictures,
                   const std::function<std::string(std::time_t)>& monthFolder);

// The month folder name the library would use, for placing clash files.
std::string libraryMonthFolder(std::time_t t);

enum class Place { Nowhere, Source, Archive, Both };

struct PromiseOptions {
    bool allowHiddenTemp = false;  // a file system without unnamed temporaries
    // Other entries of the source folder that are not pictures and must stay.
    std::vector<std::string> otherSourceEntries;
    // Entries of the archive that were there before and are not pictures
    // (relative paths); they are checked by the case itself.
    std::vector<std::string> otherArchiveEntries;
};

struct PromiseResult {
    std::vector<std::string> violations;
    std::vector<Place> places;  // per picture
    std::size_t lost = 0;
};

PromiseResult checkPromise(const std::string& source, const std::string& archive,
                           const std::vector<Picture>& pictures, const PromiseOptions& options = {});

// The entries that stayed, by name, with their reasons.
std::map<std::string, snimkovna::StayReason> stayedOf(const snimkovna::MoveReport& report);

// A host that records and can act at a given entry (to pull the card).
class FaultHost : public snimkovna::ArchiveHost {
public:
    FaultHost(std::string source, std::string archive) : source_(std::move(source)), archive_(std::move(archive)) {}
    std::string sourcePathText() override { return source_; }
    std::string archivePathText() override { return archive_; }
    void setStatusText(snimkovna::StatusBox, const std::string&) override {}
    void showNotice(const std::string& text) override { notices.push_back(text); }
    void progress(const snimkovna::MoveProgress& p) override
    {
        if (p.currentName != current) {
            current = p.currentName;
            if (onEntry)
                onEntry(p.entriesDone, current);
        }
    }

    std::vector<std::string> notices;
    std::string current;  // the entry being handled
    std::function<void(std::size_t index, const std::string& name)> onEntry;

private:
    std::string source_;
    std::string archive_;
};

// How a run reads the pictures ahead across volumes: on the run's own
// thread, so that the Nth call of a kind is the same call in every run and
// a sweep can tell which entry its fault hit; or by the reader threads
// beside the run, as the program does, the Nth call then differing from run
// to run.
enum class ReadAheadOn { RunThread, Readers };

// Runs the move in this process with the English month names, its
// deletions from the card on its own thread.
snimkovna::MoveReport runInProcess(FaultHost& host, ReadAheadOn readAhead = ReadAheadOn::RunThread);

// Runs the move in this process with the English month names and the
// options the program ships with: the readers, the card finisher and the
// folder fsyncs of a batch on threads of their own.
snimkovna::MoveReport runAsShipped(FaultHost& host);

// Figures for the reliability record: printed at exit and appended to the
// file named by SNIMKOVNA_FAULT_FIGURES when that is set.
struct Figures {
    unsigned long long trials = 0;
    unsigned long long faults = 0;
    unsigned long long picturesChecked = 0;
    unsigned long long picturesLost = 0;
    unsigned long long bothPlaces = 0;  // trials' pictures left in both places
};
Figures& figures(const std::string& caseName);

std::string describe(const std::string& bytes);  // printable form of a name

}  // namespace faults

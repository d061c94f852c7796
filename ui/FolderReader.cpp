// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FolderReader.h"

#include "ui/BackgroundThreads.h"
#include "ui/MountTable.h"
#include "ui/ShellNamespace.h"

#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace snimkovna {

class FolderRequest {
public:
    std::string key;
    std::function<void(FolderRequest&)> work;

    mutable std::mutex mutex;
    SubfolderList listing;
    std::vector<VolumeCandidate> volumes;
    FolderProbe probe;
    FolderTaskOutcome outcome;
    FolderLocation location;
    bool done = false;
    // A subscriber is reached only through its hand-over, which it cuts when
    // it goes: the pointer is followed on the subscriber's thread, and only
    // while the hand-over stands.
    struct Subscriber {
        ThreadHandOver::Sender to;
        FolderSubscription* subscription;
    };
    std::vector<Subscriber> subscribers;

    // Tells every subscriber that there is something new to read; one piece
    // of news waits for each at most.
    void publish()
    {
        std::vector<Subscriber> live;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            live = subscribers;
        }
        for (const Subscriber& subscriber : live)
            subscriber.to.postOnce([subscription = subscriber.subscription] { subscription->deliverNews(); });
    }
};

struct FolderReader::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<FolderRequest>> queue;
    std::map<std::string, std::shared_ptr<FolderRequest>> pending;
    bool ending = false;  // under mutex: the pool's threads leave
};

namespace {

void listFolder(const std::string& path, FolderRequest& request)
{
    std::optional<std::vector<std::string>> names = shell::folderNames(path);
    {
        const std::lock_guard<std::mutex> lock(request.mutex);
        request.listing.listed = true;
        if (!names) {
            request.listing.failed = true;
            return;
        }
        request.listing.probes.assign(names->size(), SubfolderList::Unknown);
        request.listing.names = std::move(*names);
    }
    // The names go out at once: a subfolder that hangs its probe must not
    // keep its parent's list from the screen.
    request.publish();
    using Clock = std::chrono::steady_clock;
    constexpr auto kBatch = std::chrono::milliseconds(100);
    auto lastNews = Clock::now();
    // names is fixed from here on; only this thread writes probes.
    const std::size_t count = request.listing.names.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (background::ending())
            return;  // the program ends: nobody reads the rest
        const bool some = shell::hasSubfolders(shell::joinPath(path, request.listing.names[i]));
        {
            const std::lock_guard<std::mutex> lock(request.mutex);
            request.listing.probes[i] = some ? SubfolderList::Some : SubfolderList::None;
            request.listing.probed = i + 1;
        }
        if (Clock::now() - lastNews >= kBatch && i + 1 < count) {
            request.publish();
            lastNews = Clock::now();
        }
    }
}

void probeFolder(const std::string& path, FolderRequest& request)
{
    struct statfs info {};
    FolderProbe found;
    // A path that statfs cannot answer for counts as not mounted, and its subfolders are then not
    // looked for.
    found.mounted = ::statfs(path.c_str(), &info) == 0;
    found.hasSubfolders = found.mounted && shell::hasSubfolders(path);
    const std::lock_guard<std::mutex> lock(request.mutex);
    request.probe = found;
}

// The label udev gives a device, as /dev/disk/by-label spells it
// ("\x20" for a blank).
std::string labelOf(const std::string& source)
{
    // Sources that are not device files, such as "proc" or a network share, have no label here.
    if (source.rfind("/dev/", 0) != 0)
        return {};
    char device[4096];
    // readlink adds no terminator, so one byte is kept free for it. For a plain device file it
    // fails and the source's own name stands.
    const ssize_t length = ::readlink(source.c_str(), device, sizeof device - 1);
    std::string resolved = source;
    if (length > 0) {
        device[length] = '\0';
        // A link "/dev/cdrom" to "sr0" gives "/dev/sr0".
        resolved = device[0] == '/' ? std::string(device) : "/dev/" + std::string(device);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> labels(::opendir("/dev/disk/by-label"), ::closedir);
    if (!labels)
        return {};
    std::string found;
    while (const dirent* entry = ::readdir(labels.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string link = std::string("/dev/disk/by-label/") + entry->d_name;
        const ssize_t n = ::readlink(link.c_str(), device, sizeof device - 1);
        if (n <= 0)
            continue;
        device[n] = '\0';
        std::string target = device;
        // The links point up two levels: "../../sdb1" loses its first six characters and becomes
        // "/dev/sdb1".
        if (target.rfind("../../", 0) == 0)
            target = "/dev/" + target.substr(6);
        if (target != resolved && target != source)
            continue;
        const std::string escaped = entry->d_name;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            // In "MY\x20DISK" the sequence at index 2 becomes a blank; i moves on by 3 here and by
            // 1 in the loop, to the "D". A sequence cut short at the end is copied as it stands.
            if (escaped.compare(i, 2, "\\x") == 0 && i + 3 < escaped.size()
                && std::isxdigit(static_cast<unsigned char>(escaped[i + 2]))
                && std::isxdigit(static_cast<unsigned char>(escaped[i + 3]))) {
                found += static_cast<char>(std::strtol(escaped.substr(i + 2, 2).c_str(), nullptr, 16));
                i += 3;
            } else {
                found += escaped[i];
            }
        }
        break;
    }
    return found;
}

void listVolumes(FolderRequest& request)
{
    std::vector<VolumeCandidate> found;
    std::string rootLabel;
    for (const mounts::MountEntry& mount : mounts::mountTable()) {
        if (mount.mountPoint == "/") {
            rootLabel = labelOf(mount.source);
            continue;
        }
        if (!mounts::isUserVolume(mount))
            continue;
        std::string caption = labelOf(mount.source);
        if (caption.empty())
            caption = mount.mountPoint.substr(mount.mountPoint.find_last_of('/') + 1);
        // A later mount lies over an earlier one at the same place.
        found.erase(std::remove_if(found.begin(), found.end(),
                                   [&](const VolumeCandidate& v) { return v.mountPoint == mount.mountPoint; }),
                    found.end());
        found.push_back({caption, mount.mountPoint});
    }
    found.insert(found.begin(), VolumeCandidate{rootLabel.empty() ? std::string("/") : rootLabel, "/"});
    const std::lock_guard<std::mutex> lock(request.mutex);
    request.volumes = std::move(found);
}

std::string resolved(const std::string& path)
{
    std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), std::free);
    return real ? std::string(real.get()) : std::string();
}

void locateFolder(const std::string& path, FolderRequest& request)
{
    FolderLocation found;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        found.error = errno;
    else if (!S_ISDIR(st.st_mode))
        found.error = ENOTDIR;
    else
        found.path = resolved(path);
    found.folder = !found.path.empty();
    if (found.error == 0 && !found.folder)
        found.error = errno;
    if (found.folder) {
        found.desktop = resolved(shell::desktopPath());
        found.home = resolved(shell::homePath());
        for (const mounts::MountEntry& mount : mounts::mountTable()) {
            const std::string& top = mount.mountPoint;
            const bool within = found.path.compare(0, top.size(), top) == 0
                                && (found.path.size() == top.size() || found.path[top.size()] == '/');
            if (mounts::isUserVolume(mount) && within && top.size() > found.volume.size())
                found.volume = top;
        }
    }
    const std::lock_guard<std::mutex> lock(request.mutex);
    request.location = std::move(found);
}

}  // namespace

FolderLocation FolderSubscription::location() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->location;
}

FolderSubscription::~FolderSubscription()
{
    // From here on the request's thread reaches nobody.
    handOver_.cut();
}

void FolderSubscription::deliverNews()
{
    // A copy: the call may end the subscription, and with it the function
    // that is running.
    if (const std::function<void()> call = news_)
        call();
}

bool FolderSubscription::silent() const
{
    return silent_;
}

bool FolderSubscription::done() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->done;
}

SubfolderList FolderSubscription::listing() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->listing;
}

void FolderSubscription::probesSince(std::size_t from, std::vector<SubfolderList::Probe>& out, std::size_t& to) const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    to = request_->listing.probed;
    out.assign(request_->listing.probes.begin() + static_cast<std::ptrdiff_t>(std::min(from, to)),
               request_->listing.probes.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<VolumeCandidate> FolderSubscription::volumes() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->volumes;
}

FolderProbe FolderSubscription::probe() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->probe;
}

FolderTaskOutcome FolderSubscription::outcome() const
{
    const std::lock_guard<std::mutex> lock(request_->mutex);
    return request_->outcome;
}

FolderReader& FolderReader::instance()
{
    // Never freed: see the header.
    static FolderReader* reader = new FolderReader;
    return *reader;
}

int FolderReader::pending() const
{
    // The shared state exists from the first subscription on. The result counts requests, queued
    // or running, not their subscribers.
    if (!shared_)
        return 0;
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    return static_cast<int>(shared_->pending.size());
}

void FolderReader::worker()
{
    Shared* shared = shared_;
    for (;;) {
        std::shared_ptr<FolderRequest> request;
        {
            std::unique_lock<std::mutex> lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->ending || !shared->queue.empty(); });
            if (shared->ending)
                return;
            request = std::move(shared->queue.front());
            shared->queue.pop_front();
        }
        try {
            request->work(*request);
        } catch (...) {
            // Out of memory at worst: the request ends with what it has.
        }
        // Back from the disk after the end was told: nothing is touched
        // any more but the request this thread holds.
        if (background::ending())
            return;
        {
            const std::lock_guard<std::mutex> lock(request->mutex);
            request->done = true;
        }
        request->publish();
        {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            // From now on a new request reads the folder afresh; one that
            // came in meanwhile took the answer just found.
            auto at = shared->pending.find(request->key);
            if (at != shared->pending.end() && at->second == request)
                shared->pending.erase(at);
        }
    }
}

std::unique_ptr<FolderSubscription> FolderReader::subscribe(const std::string& key,
                                                            const std::function<void(FolderRequest&)>& work,
                                                            QObject* receiver, News news, News silent)
{
    std::call_once(started_, [this] {
        shared_ = new Shared;  // never freed: see the header
        Shared* shared = shared_;
        background::onEnding([shared] {
            const std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ending = true;
            shared->wake.notify_all();
        });
        for (int i = 0; i < kThreads; ++i)
            background::start([this] { worker(); });
    });
    std::unique_ptr<FolderSubscription> subscription(new FolderSubscription(receiver));
    subscription->news_ = std::move(news);
    subscription->silence_ = std::move(silent);

    std::shared_ptr<FolderRequest> request;
    bool joined = false;
    {
        const std::lock_guard<std::mutex> lock(shared_->mutex);
        auto at = shared_->pending.find(key);
        if (at != shared_->pending.end()) {
            request = at->second;
            joined = true;
        } else {
            request = std::make_shared<FolderRequest>();
            request->key = key;
            request->work = work;
            shared_->pending.emplace(key, request);
            shared_->queue.push_back(request);
        }
        const std::lock_guard<std::mutex> own(request->mutex);
        request->subscribers.erase(std::remove_if(request->subscribers.begin(), request->subscribers.end(),
                                                  [](const auto& subscriber) { return subscriber.to.cut(); }),
                                   request->subscribers.end());
        request->subscribers.push_back({subscription->handOver_.sender(), subscription.get()});
    }
    if (joined)  // what the request found so far
        subscription->handOver_.sender().postOnce([at = subscription.get()] { at->deliverNews(); });
    else
        shared_->wake.notify_one();

    if (subscription->silence_) {
        subscription->handOver_.after(kNoAnswerMs, [at = subscription.get()] {
            if (at->done())
                return;
            at->silent_ = true;
            if (const std::function<void()> silence = at->silence_)
                silence();
        });
    }

    subscription->request_ = std::move(request);
    return subscription;
}

std::unique_ptr<FolderSubscription> FolderReader::listFolder(const std::string& path, QObject* receiver, News news,
                                                             News silent)
{
    // The prefix keeps listing and probing one path apart as two requests. The path is captured by
    // value because a worker uses it after this call has returned, and the qualified name reaches
    // the free function instead of this member.
    return subscribe(
        "list:" + path, [path](FolderRequest& request) { snimkovna::listFolder(path, request); }, receiver,
        std::move(news), std::move(silent));
}

std::unique_ptr<FolderSubscription> FolderReader::probe(const std::string& path, QObject* receiver, News news,
                                                        News silent)
{
    return subscribe(
        "probe:" + path, [path](FolderRequest& request) { probeFolder(path, request); }, receiver, std::move(news),
        std::move(silent));
}

std::unique_ptr<FolderSubscription> FolderReader::listVolumes(QObject* receiver, News news, News silent)
{
    return subscribe(
        "volumes:" + std::to_string(mountTableChanges_), [](FolderRequest& request) { snimkovna::listVolumes(request); },
        receiver, std::move(news), std::move(silent));
}

void FolderReader::mountTableChanged()
{
    ++mountTableChanges_;
}

std::unique_ptr<FolderSubscription> FolderReader::task(Task work, QObject* receiver, News news, News silent)
{
    const std::string key = "task:" + std::to_string(++tasks_);
    return subscribe(
        key,
        [work = std::move(work)](FolderRequest& request) {
            FolderTaskOutcome outcome;
            try {
                outcome = work();
            } catch (const std::exception& error) {
                outcome.error = error.what();
            }
            const std::lock_guard<std::mutex> lock(request.mutex);
            request.outcome = std::move(outcome);
        },
        receiver, std::move(news), std::move(silent));
}

}  // namespace snimkovna

namespace snimkovna {

std::unique_ptr<FolderSubscription> FolderReader::locate(const std::string& path, QObject* receiver, News news)
{
    return subscribe(
        "locate:" + path, [path](FolderRequest& request) { locateFolder(path, request); }, receiver,
        std::move(news), nullptr);
}

}  // namespace snimkovna

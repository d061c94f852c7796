// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A scratch folder for one test, removed with everything in it afterwards.

#include <ctime>
#include <string>
#include <vector>

namespace snimkovna::test {

class TempTree {
public:
    // Under $TMPDIR (or /tmp), or under the given parent folder.
    explicit TempTree(const std::string& parent = {});
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& path() const { return root_; }
    std::string operator/(const std::string& relative) const { return root_ + "/" + relative; }

private:
    std::string root_;
};

// A local time as a time_t, for dates given the way a user reads them.
std::time_t localTime(int year, int month, int day, int hour = 12, int minute = 0, int second = 0);

void makeFolder(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
void writeFile(const std::string& path, const std::string& bytes, std::time_t mtime);
void setMtime(const std::string& path, std::time_t mtime, bool followLinks = true);
std::string readFile(const std::string& path);
bool exists(const std::string& path);  // without following a last symbolic link
std::time_t mtimeOf(const std::string& path);
unsigned modeOf(const std::string& path);

// Every entry below root, relative, sorted; folders end in "/".
std::vector<std::string> listTree(const std::string& root);

// Deterministic picture-like bytes.
std::string pictureBytes(std::size_t size, unsigned seed);

// "p<number>.jpg", a name for the number-th of many pictures.
std::string numberedPicture(int number);

}  // namespace snimkovna::test

#pragma once
// Whether a file descriptor is still open on the file it was opened on. The number of a closed
// descriptor may be handed out again at once, to another thread or to any later open, so a check
// that a file was closed looks at what the number names, not only at whether it names anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace wftest {

class OpenDescriptor {
 public:
  // Remembers the file fd is open on now; fd must be open.
  explicit OpenDescriptor(int fd) : mFd(fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) ADD_FAILURE() << "descriptor " << fd << " is not open";
    mDevice = st.st_dev;
    mInode = st.st_ino;
  }

  // The number still names that same file.
  bool IsOpen() const {
    struct stat st {};
    return ::fstat(mFd, &st) == 0 && st.st_dev == mDevice && st.st_ino == mInode;
  }

 private:
  int mFd;
  dev_t mDevice = 0;
  ino_t mInode = 0;
};

}  // namespace wftest

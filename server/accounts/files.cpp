// The private folder check and the modes of the database's files.
#include "server/accounts/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace zve::accounts {

namespace {

std::string Reason(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// Takes group and other access away from an open file that must be this user's.
void Restrict(int fd, const std::string& path) {
  // Works on the open descriptor, so the file checked is the file changed even if the path is
  // renamed meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw std::runtime_error("cannot read " + path + ": " + Reason(errno));
  if (st.st_uid != ::geteuid()) {
    throw std::runtime_error("the file " + path +
                             " belongs to another user; the server keeps its files to itself");
  }
  // Keeps only the owner's bits: 0644 becomes 0600. A file with no group or other bits is not
  // touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 0700) != 0) {
    throw std::runtime_error("cannot make " + path + " private: " + Reason(errno));
  }
}

void MakePrivate(const std::string& path, bool create) {
  const int flags = O_RDONLY | O_CLOEXEC | (create ? O_CREAT : 0);
  // The mode counts only for a file this call creates; an existing one gets its mode from
  // Restrict.
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    // A missing file is an error only when it was to be created.
    if (!create && errno == ENOENT) return;
    throw std::runtime_error("cannot open " + path + ": " + Reason(errno));
  }
  try {
    Restrict(fd, path);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/a.db" the part before the slash is empty, so the root is named outright; "data/a.db"
  // gives "data".
  return slash == 0 ? "/" : path.substr(0, slash);
}

void CheckPrivateFolder(const std::string& path, const std::string& what) {
  struct stat st {};
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) != 0) {
    throw std::runtime_error("cannot read folder " + folder + ": " + Reason(errno));
  }
  const bool others_write = st.st_mode & (S_IWGRP | S_IWOTH);
  // Root's folder with mode 1777 passes through its sticky bit, while 0775 without one is refused
  // even when this user owns it.
  if ((st.st_uid != ::geteuid() && st.st_uid != 0) || (others_write && !(st.st_mode & S_ISVTX))) {
    throw std::runtime_error("the folder " + folder + " of " + what +
                             " is not this user's alone (others may write to it); keep the "
                             "database in a folder of its own, such as one made with mode 0700");
  }
}

void MakePrivateFile(const std::string& path) {
  MakePrivate(path, true);
}

void MakePrivateIfPresent(const std::string& path) {
  MakePrivate(path, false);
}

}  // namespace zve::accounts

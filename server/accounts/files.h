// The access rules for the files the server keeps beside its database (the tables and SQLite's
// log, the redo journal, the control socket): a folder that others cannot write to, and files
// that only the server's user may read. How each file is written is its owner's part.
#pragma once

#include <string>

namespace zve::accounts {

// The folder a path lies in: "." for a bare name.
std::string FolderOf(const std::string& path);

// Throws std::runtime_error, naming the folder and what is kept there (`what`), unless the
// folder of `path` belongs to this user (or root) and no one else may write to it, or its sticky
// bit keeps others to their own files (as in /tmp). Anyone who can write to the folder could put
// files of their own in place of the server's.
void CheckPrivateFolder(const std::string& path, const std::string& what);

// Creates the file at `path` with mode 0600 when it does not exist, and takes group and other
// access away when it does, so that password hashes are never readable by other users (also
// files made by an earlier server with looser modes). Throws std::runtime_error when the file
// belongs to another user, who could read it whatever its mode, or cannot be made or changed.
void MakePrivateFile(const std::string& path);
// The same for a file that need not exist: one that does not is left so.
void MakePrivateIfPresent(const std::string& path);

}  // namespace zve::accounts

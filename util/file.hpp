#pragma once

#include "util/error.hpp"

#include <sys/types.h>

#include <string>
#include <string_view>

namespace util {

// How the message of a failed file operation reads: the system's error text alone ("Not a
// directory"), or led by the failing call and its path ("mkdir /srv/app: Not a directory").
enum class ErrorForm { reasonOnly, callAndPath };

// The error of the system call `call` on `path` that failed with `errnum`, in the callAndPath
// form: "<call> <path>: <the system's error text>".
Error fileError(std::string_view call, const std::string& path, int errnum);

// The whole content of the file at `path`. Fails with the system's error text (as errnoText
// gives it) when the file cannot be opened or read, for instance because it is a directory, and
// with "not a regular file" for a pipe, socket or device;
// with `form` callAndPath the text reads "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> readWholeFile(const std::string& path, ErrorForm form = ErrorForm::reasonOnly);

// Fails with "not a regular file" when `fd` is a pipe, socket or device: reading one could wait
// for a writer for ever, or never end. Regular files and directories pass (reading a directory
// fails on its own, with the system's reason).
Status checkReadableKind(int fd);

// Everything that is left to read from the open descriptor `fd`, which stays open. Fails with
// the system's error text.
Result<std::string> readAll(int fd);

// Writes all of `data` to the open descriptor `fd`, which stays open. Fails with the system's
// error text; part of `data` may have been written by then.
Status writeAll(int fd, std::string_view data);

// Replaces the content of the file at `path` with `data`: an existing file is cut to length 0
// and keeps its mode and owner, a missing one is created with `mode` less the umask. A link at
// `path` is never followed: a symbolic link, or a file with further hard links, is replaced by a
// new file and what it leads to stays untouched. Fails with the system's error text; a failure
// after the open can leave the file cut short.
Status writeFileInPlace(const std::string& path, std::string_view data, mode_t mode);

// Creates the directory `path` and every missing parent with `mode` less the umask. A component
// that already is a directory, or a link to one, is passed over. Fails at the first component
// that cannot be made; where something other than a directory holds its name the reason is "Not
// a directory", where a link to nothing does, "File exists". With `form` callAndPath the message
// reads "mkdir <component>: <reason>".
Status createDirectories(const std::string& path, mode_t mode, ErrorForm form);

} // namespace util

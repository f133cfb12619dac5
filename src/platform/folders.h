#pragma once
// Folders the host works in, and the one mapping of page-supplied (Windows-style) paths.
#include <string>
#include <string_view>

namespace poshost::platform {

class IniFile;

// The app folder: POSHOST_HOME when set, otherwise the executable's folder. No trailing separator.
std::string appFolder();
// Overrides the app folder for the rest of the process (tests).
void setAppFolder(const std::string& folder);
// Full path of the running executable.
std::string executablePath();
// The temporary folder, QDir::tempPath() with a trailing "/".
std::string tempFolder();
// app folder + "/" + name.
std::string appFile(const std::string& name);

// A file or folder name that the page sends, made a local path: backslashes become slashes, and a
// drive letter "X:" maps to the folder of "pos.ini" section "驱动器" key "X" (default: the folder
// drives/x in the app folder, made on first use). Linux paths pass unchanged; a relative path stays
// relative. `posIni` may be null (the defaults apply). The input is host code-page text, the result
// a file-system name (UTF-8), ready to open. A name holding a NUL byte names no file (the system would
// see only the part before it): it throws std::system_error (invalid argument).
std::string pagePath(const std::string& hostPath, const IniFile* posIni);

// The file that a write to `path` replaces or creates: a symbolic link is followed, link by link, to
// the file it names (which need not exist yet), so that the link stays and the linked file changes.
// Any other path is returned as it is. Throws std::runtime_error on a loop of links.
std::string writeTarget(const std::string& path);
// The folder part of a path: "." without a slash, "/" for a file at the root.
std::string folderOf(const std::string& path);

// Creates a new, empty temporary file in the folder of `path` for writing, under a short hidden name
// (".poshost-<pid>-<n>.tmp") so that it fits wherever the target's own name fits. Returns the open
// descriptor and sets `temp` to its path; returns -1 with errno set when none could be made.
int createTemporaryBeside(const std::string& path, std::string& temp);

// Replaces the file with `bytes` so that it is never seen half written: a temporary file beside it,
// flushed to disk, then renamed over it. Through a symbolic link the linked file is replaced (see
// writeTarget). Throws std::runtime_error when the file cannot be written.
void writeFileAtomically(const std::string& path, std::string_view bytes);

} // namespace poshost::platform

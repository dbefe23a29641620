#pragma once
// The program folder and the data home.

#include <filesystem>
#include <string>

namespace compat {

// Folder of the running executable: where the files kept "beside the executable" and the
// libraries live. Read once; the reference stays valid while the program runs.
const std::filesystem::path& ProgramDir();

// Base name of the executable without extension ("Corvel"); names the settings file.
std::string ProgramName();

// Folder for the system's data files: the folder SetDataHome gave last, else the CORVEL_HOME
// environment variable as it was at the first call, else the program folder. The environment is
// read once: a program (or a test) that moves its home later says so with SetDataHome, and
// children it starts take CORVEL_HOME from their environment.
std::filesystem::path DataHome();
void SetDataHome(const std::filesystem::path& folder);

// The per-user folder for sockets, locks and the window-name directory, shared by every process
// of the user: $CORVEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/corvel, else /tmp/corvel-<uid>. Made
// on first use with mode 0700; a folder that belongs to another user is refused (empty path).
// Tests give each process its own folder through CORVEL_RUNTIME_DIR; children inherit it.
std::filesystem::path RuntimeDir();

// The system's own folder, which the update packages name as "the Windows folder" (DIRTYPE other
// than 0) for shared files of the system: $CORVEL_WINDOWS_DIR, else /usr/local/lib. Tests point it
// at a folder of their own.
std::filesystem::path WindowsDir();

// A file name that stands for a free-form name (a window or mutex name): ASCII letters, digits,
// '-' and '_' as they are, every other byte as %XX. Distinct names give distinct file names.
std::string NameToFileName(const std::string& name);

}  // namespace compat

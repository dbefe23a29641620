#pragma once
// The program folder and the data home.

#include <filesystem>
#include <string>

namespace compat {

// Folder of the running executable: where the spec's "beside the executable" files and the
// libraries live.
std::filesystem::path ProgramDir();

// Base name of the executable without extension ("Corvel"); names the settings file.
std::string ProgramName();

// Folder for the system's data files. The CORVEL_HOME environment variable wins, then a folder
// set by the command line (SetDataHome), then the program folder.
std::filesystem::path DataHome();
void SetDataHome(const std::filesystem::path& folder);

}  // namespace compat

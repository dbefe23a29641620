#pragma once
// Test support: every test case runs with its own data home and registry, also when several
// cases run in one process.

#include <filesystem>
#include <string>

namespace corvel::test {

// The temporary data home of the running test case (CORVEL_HOME, with CORVEL_REGISTRY and
// CORVEL_KEYDIR inside); fresh for each case, removed when the program ends.
const std::filesystem::path& HomeDir();

// Folder for files a person may look at after the run (screenshots): <build>/test-output/<sub>.
std::filesystem::path OutputDir(const std::string& sub);

// Folder of the test programs and the libraries beside them (build/bin).
std::filesystem::path BinDir();

// Sets up the process's temporary folder, HomeDir() and the environment, and gives each test
// case a fresh HomeDir(); called by the test mains before anything else.
void SetUpProcess();
void TearDownProcess();

}  // namespace corvel::test

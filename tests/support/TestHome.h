#pragma once
// Test support: every test process runs with its own data home and registry.

#include <filesystem>
#include <string>

namespace corvel::test {

// The temporary data home of this process (CORVEL_HOME); removed when the program ends.
const std::filesystem::path& HomeDir();

// Folder for files a person may look at after the run (screenshots): <build>/test-output/<sub>.
std::filesystem::path OutputDir(const std::string& sub);

// Folder of the test programs and the libraries beside them (build/bin).
std::filesystem::path BinDir();

// Sets up HomeDir() and the environment; called by the test mains before anything else.
void SetUpProcess();
void TearDownProcess();

}  // namespace corvel::test

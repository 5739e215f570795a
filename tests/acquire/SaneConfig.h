#pragma once
// A private SANE configuration for the tests that scan from SANE's test backend.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace testsupport {

/// A private SANE configuration: dll.conf naming the test backend (or nothing) and its test.conf. The
/// library takes the folder's name once per process, so every configuration of a process uses the
/// same folder; the files are read anew at each start of the library.
class SaneConfig {
  public:
    explicit SaneConfig(const std::string& testConf, bool withBackend = true)
        : dir_("/tmp/zerimo-sane-" + std::to_string(::getpid())) {
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ + "/dll.conf") << (withBackend ? "test\n" : "");
        std::ofstream(dir_ + "/test.conf") << "number_of_devices 2\nresolution 20\n" << testConf;
        ::setenv("SANE_CONFIG_DIR", dir_.c_str(), 1);
    }
    ~SaneConfig() {
        ::unsetenv("SANE_CONFIG_DIR");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

  private:
    std::string dir_;
};

} // namespace testsupport

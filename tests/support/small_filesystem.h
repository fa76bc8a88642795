#pragma once
// A small tmpfs mounted on a directory for a test's life: a disk that fills up
// after a given number of bytes. Mounting takes the right to mount (root, as
// CI runs); without it ok() is false and the test skips.
#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

class SmallFilesystem {
 public:
  SmallFilesystem(const std::filesystem::path& dir, size_t bytes) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallFilesystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  bool ok() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_; }

  // Takes every free byte into a file of its own name.
  void fill(const std::string& name = "filler") {
    std::FILE* f = std::fopen((dir_ / name).c_str(), "wb");
    if (!f) return;
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::vector<char> page(4096, 'f');
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size()) {
    }
    // The last page may have gone in part.
    while (std::fwrite(page.data(), 1, 1, f) == 1) {
    }
    std::fclose(f);
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace test_support

// A fresh directory in the system's temporary directory for one test, removed
// with everything in it when the object goes, even where a test took the
// write permission off a directory inside it.
#pragma once

#include <string>
#include <string_view>

namespace vardmol::test {

class ScratchDir {
 public:
  // The directory is named prefix-XXXXXX; the program aborts when it cannot
  // be made, as no test can run without it.
  explicit ScratchDir(std::string_view prefix = "vardmol");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;

 private:
  std::string path_;
};

}  // namespace vardmol::test

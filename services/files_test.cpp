/*
 * Runs the file handle services against real files in a scratch directory. Tests mostly set up
 * content with plain streams, act through the File functions, then check the outcome with streams,
 * stat or fcntl, so a result does not rest on the wrapper under test alone. Raw handles are closed
 * by hand, except in the ownership test, where FileHandle objects do it.
 */
#include "services/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "tests/support/scratch_dir.h"

namespace vardmol {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  Text Path(const std::string& name) const { return Text(dir_ + "/" + name); }
  // Truncates an existing file in place instead of replacing it, so a descriptor opened earlier
  // still refers to the same file.
  void Put(const std::string& name, const std::string& content) const {
    std::ofstream(Path(name).str(), std::ios::binary) << content;
  }
  // A file that cannot be opened also gives an empty string, so an expected "" does not prove that
  // the file exists.
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name).str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool Exists(const std::string& name) const {
    struct stat st {};
    return stat(Path(name).CStr().c_str(), &st) == 0;
  }

  // Must stay declared before dir_, whose initializer reads its path; members are initialized in
  // declaration order.
  test::ScratchDir scratch_{"vardmol_files"};
  std::string dir_ = scratch_.path();
};

TEST_F(FilesTest, OpenReadRefusesMissingFilesAndDirectories) {
  EXPECT_EQ(FileOpenRead(Path("missing"), kModeReadDenyNone), -1);
  EXPECT_FALSE(Exists("missing"));
  mkdir(Path("sub").CStr().c_str(), 0755);
  // Mode 64 has access bits 0, so the kernel opens the directory and OpenFile's fstat check
  // refuses it. Mode 66 has access bits 2, read and write, and there open() itself fails.
  EXPECT_EQ(FileOpenRead(Path("sub"), kModeReadDenyNone), -1);
  EXPECT_EQ(FileOpenRead(Path("sub"), kModeReadWriteDenyNone), -1);
}

TEST_F(FilesTest, ReadSeekSizeAndClose) {
  Put("data", "0123456789");
  std::int32_t h = FileOpenRead(Path("data"), kModeReadDenyNone);
  ASSERT_GT(h, 2);
  EXPECT_EQ(FileSize(h), 10);
  // Three bytes back from the end of 10 is offset 7, which leaves "789" for a read that asks for
  // 8.
  EXPECT_EQ(FileSeek(h, -3, 2), 7);
  char buf[8] = {};
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 0);  // the end is not a failure
  EXPECT_EQ(FileSeek(h, 2, 0), 2);
  EXPECT_EQ(FileSeek(h, 1, 1), 3);
  EXPECT_EQ(FileSeek(h, 0, 3), -1);
  // From offset 3 this would land at -17; lseek refuses.
  EXPECT_EQ(FileSeek(h, -20, 1), -1);
  EXPECT_EQ(FileWrite(h, "x", 1), -1);  // opened for reading only
  EXPECT_EQ(FileClose(h), 0);
  // Nothing is opened between the two closes, so the number cannot have been reused and the second
  // close fails.
  EXPECT_EQ(FileClose(h), -1);
  EXPECT_EQ(FileRead(h, buf, 1), -1);
  EXPECT_EQ(FileSize(h), -1);
}

TEST_F(FilesTest, CreateEmptiesAndAppendKeeps) {
  Put("log", "old line\r\n");
  std::int32_t h = FileOpenAppend(Path("log"), kModeReadWriteDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "new\r\n", 5), 5);
  // A seek by 0 from the current position reports it: 10 old bytes plus 5 new ones.
  EXPECT_EQ(FileSeek(h, 0, 1), 15);  // the write went to the end
  FileClose(h);
  EXPECT_EQ(Get("log"), "old line\r\nnew\r\n");

  h = FileOpenAppend(Path("fresh"), kModeReadWriteDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileWrite(h, "only", 4), 4);
  FileClose(h);
  EXPECT_EQ(Get("fresh"), "only");

  h = FileCreate(Path("log"), kModeReadWriteDenyNone);
  ASSERT_GE(h, 0);
  EXPECT_EQ(FileSize(h), 0);
  FileClose(h);
  EXPECT_EQ(Get("log"), "");
}

TEST_F(FilesTest, AppendNeverOverwritesAnotherWritersLine) {
  Put("log", "");
  std::int32_t mine = FileOpenAppend(Path("log"), kModeReadWriteDenyNone);
  ASSERT_GE(mine, 0);
  // The offset of mine is still 0 here. Without O_APPEND its 5 bytes would land on the start of
  // "theirs\n" and leave "mine\ns\n".
  Put("log", "theirs\n");  // another program writes after our open
  EXPECT_EQ(FileWrite(mine, "mine\n", 5), 5);
  FileClose(mine);
  EXPECT_EQ(Get("log"), "theirs\nmine\n");
}

TEST_F(FilesTest, DescriptorsAreCloseOnExec) {
  Put("a", "x");
  for (std::int32_t h : {FileOpenRead(Path("a"), kModeReadDenyNone),
                         FileOpenAppend(Path("a"), kModeReadWriteDenyNone),
                         FileCreate(Path("b"), kModeReadWriteDenyNone)}) {
    ASSERT_GE(h, 0);
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    FileClose(h);
  }
}

TEST_F(FilesTest, OpenReadOfAFifoDoesNotHang) {
  ASSERT_EQ(mkfifo(Path("fifo").CStr().c_str(), 0644), 0);
  // A blocking open would wait here for a writer that never comes.
  std::int32_t h = FileOpenRead(Path("fifo"), kModeReadDenyNone);
  ASSERT_GE(h, 0);
  char c;
  EXPECT_EQ(FileRead(h, &c, 1), 0);  // no writer: end of file
  FileClose(h);
}

TEST_F(FilesTest, HandleClosesOnceWhereverItEnds) {
  Put("a", "x");
  std::int32_t raw = FileOpenRead(Path("a"), kModeReadDenyNone);
  ASSERT_GE(raw, 0);
  {
    // Ownership passes from first to second to third. At the end of the block the two emptied
    // objects hold -1, which FileClose turns away before any system call, so raw is closed once.
    FileHandle first(raw);
    FileHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.get(), -1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), raw);
    FileHandle third;
    third = std::move(second);
    EXPECT_EQ(third.get(), raw);
    EXPECT_NE(fcntl(raw, F_GETFD), -1);  // still open while one owns it
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);  // closed by the last owner

  FileHandle kept(FileOpenRead(Path("a"), kModeReadDenyNone));
  ASSERT_TRUE(kept);
  raw = kept.release();
  EXPECT_FALSE(kept);
  EXPECT_EQ(kept.Close(), -1);         // nothing left to close
  EXPECT_NE(fcntl(raw, F_GETFD), -1);  // released: the caller owns it
  EXPECT_EQ(FileClose(raw), 0);

  FileHandle written(FileCreate(Path("b"), kModeReadWriteDenyNone));
  ASSERT_TRUE(written);
  EXPECT_EQ(written.Close(), 0);
  EXPECT_FALSE(written);
  EXPECT_FALSE(FileHandle(FileOpenRead(Path("missing"), kModeReadDenyNone)));
}

TEST_F(FilesTest, RenameNeverReplaces) {
  Put("00c80011.hld", "hidden");
  Put("00c80011.hlo", "visible");
  // An existing target gives EEXIST, which is not among the errors that lead on to the next rename
  // method, so the call fails with both files untouched.
  EXPECT_EQ(FileRename(Path("00c80011.hld"), Path("00c80011.hlo")), -1);
  EXPECT_EQ(Get("00c80011.hld"), "hidden");
  EXPECT_EQ(Get("00c80011.hlo"), "visible");

  EXPECT_EQ(FileRename(Path("00c80011.hld"), Path("00c80011.clo")), 0);
  EXPECT_FALSE(Exists("00c80011.hld"));
  EXPECT_EQ(Get("00c80011.clo"), "hidden");

  EXPECT_EQ(FileRename(Path("missing"), Path("other")), -1);
  EXPECT_FALSE(Exists("other"));
  EXPECT_EQ(FileRename(Path("00c80011.clo"), Path("nodir/x")), -1);
  EXPECT_EQ(Get("00c80011.clo"), "hidden");
}

}  // namespace
}  // namespace vardmol

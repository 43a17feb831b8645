// How names become full DOS paths, and which names are devices.
#include <gtest/gtest.h>

#include <string>

#include "channels/NameRules.h"
#include "fake/FakeDos.h"

namespace queldar::channels {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay outside it.
inline void PrintTo(const FullPath& full, std::ostream* out) {
  *out << full.path << (full.pattern ? " (pattern)" : "");
}

namespace {

using fake::CallKind;
using fake::FakeDos;

class FullPaths : public testing::Test {
 protected:
  // C stays the current drive, as the bare names in the tests show. The two drives get different
  // directories, so a result tells whose directory was used: "x.txt" ends up under BBS, "d:x.txt"
  // under WORK\NEW.
  FullPaths() {
    dos.setCurrentDirectory('C', "BBS");
    dos.addDrive('D');
    dos.setCurrentDirectory('D', "WORK\\NEW");
  }
  FakeDos dos;
};

// The members are filled by position, so a row that sets pattern has to spell out a code too,
// although the code is read only when path is empty.
struct NameCase {
  std::string name;
  std::string path;  // empty: refused with `code`
  ErrorCode code = ErrorCode::BadFileName;
  bool pattern = false;
};

// A name without a dot runs over into the extension after eight characters, and what exceeds three
// more is dropped: "abcdefghijklm" gives ABCDEFGH.IJK. With a dot, a long extension is cut but a
// long name is refused. Going up past the root is refused as well.
TEST_F(FullPaths, NamesBecomeFullPaths) {
  const NameCase cases[] = {
      {"files.dir", "C:\\BBS\\FILES.DIR"},
      {"abcdefghij", "C:\\BBS\\ABCDEFGH.IJ"},
      {"abcdefghijklm", "C:\\BBS\\ABCDEFGH.IJK"},
      {"a.text", "C:\\BBS\\A.TEX"},
      {"abcdefgh.txt", "C:\\BBS\\ABCDEFGH.TXT"},
      {"abcdefghij.txt", "", ErrorCode::BadFileName},
      {"a.b.c", "", ErrorCode::BadFileName},
      {".abc", "", ErrorCode::BadFileName},
      {"x\\.abc", "", ErrorCode::BadFileName},
      {"x\\..\\y", "C:\\BBS\\Y"},
      {"x/./y", "C:\\BBS\\X\\Y"},
      {".\\y", "C:\\BBS\\Y"},
      {"..\\y", "C:\\Y"},
      {"..\\..\\y", "", ErrorCode::BadFileName},
      {"\\..\\y", "", ErrorCode::BadFileName},
      {"\\qvd\\files.dir", "C:\\QVD\\FILES.DIR"},
      {"/qvd/files.dir", "C:\\QVD\\FILES.DIR"},
      {"c:x.txt", "C:\\BBS\\X.TXT"},
      {"d:x.txt", "D:\\WORK\\NEW\\X.TXT"},
      {"d:..\\x.txt", "D:\\WORK\\X.TXT"},
      {"D:\\x.txt", "D:\\X.TXT"},
      {"q:x.txt", "", ErrorCode::DeviceUnavailable},
      {"Q:\\x.txt", "", ErrorCode::DeviceUnavailable},
      {"\x81"
       "b\xE9.txt",
       "C:\\BBS\\\x81"
       "B\xE9.TXT"},
      {"*.dir", "C:\\BBS\\*.DIR", ErrorCode::BadFileName, true},
      {"files.di?", "C:\\BBS\\FILES.DI?", ErrorCode::BadFileName, true},
      {"\\qvd\\q*", "C:\\QVD\\Q*", ErrorCode::BadFileName, true},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto full = fullPathOf(dos, c.name);
    if (c.path.empty()) {
      EXPECT_EQ(full, failWith(c.code));
    } else {
      EXPECT_EQ(full, (FullPath{c.path, c.pattern}));
    }
  }
}

TEST_F(FullPaths, ForbiddenCharactersAre64) {
  std::string forbidden = "\"+,:;<=>[]|";
  // The control bytes 1 to 31 join the printable characters. Zero is tested apart, because it
  // would end a C string.
  for (int byte = 1; byte < 32; ++byte) forbidden += static_cast<char>(byte);
  for (char c : forbidden) {
    // Printed as a number, since control bytes would not be readable in the trace.
    SCOPED_TRACE(testing::Message() << "byte " << int{static_cast<unsigned char>(c)});
    EXPECT_EQ(fullPathOf(dos, std::string{"ab"} + c + "c.txt"), failWith(ErrorCode::BadFileName));
  }
  // The explicit length of 4 keeps the zero byte and the "c" behind it in the name.
  EXPECT_EQ(fullPathOf(dos, std::string("ab\0c", 4)), failWith(ErrorCode::BadFileName));
}

TEST_F(FullPaths, LongestPathIs129Characters) {
  std::string directories;  // "\ABCDEFGH" thirteen times: 117 characters
  for (int i = 0; i < 13; ++i) directories += "\\ABCDEFGH";
  // 2 for the drive, 117 for the directories and 10 for "\ABCDEFG.X" make 129.
  const std::string fits = "C:" + directories + "\\ABCDEFG.X";
  ASSERT_EQ(fits.size(), kMaxPathLength);
  EXPECT_EQ(fullPathOf(dos, fits), (FullPath{fits, false}));
  EXPECT_EQ(fullPathOf(dos, "C:" + directories + "\\ABCDEFGH.X"), failWith(ErrorCode::BadFileName));
  // Relative to the current directory, "C:\BBS\" counts too.
  const std::string relative = directories.substr(1);
  // 7 for "C:\BBS\", 116 for the directories without their first backslash and 6 for "\ABC.X" make
  // 129 again; one more letter is refused.
  EXPECT_EQ(fullPathOf(dos, relative + "\\ABC.X"), (FullPath{"C:\\BBS" + directories + "\\ABC.X"}));
  EXPECT_EQ(fullPathOf(dos, relative + "\\ABCD.X"), failWith(ErrorCode::BadFileName));
}

TEST_F(FullPaths, CurrentDirectoryIsAskedOnlyForRelativeNamesAndItsFailureIs68) {
  EXPECT_TRUE(fullPathOf(dos, "\\x.txt"));
  EXPECT_EQ(dos.callCount(CallKind::CurrentDirectory), 0u);
  // Only the first request for the directory fails, so the second try with the same name shows
  // that the failure is not remembered.
  dos.failCall(CallKind::CurrentDirectory, 1,
               platform::DosFailure{platform::InvalidDrive, platform::InvalidDrive});
  EXPECT_EQ(fullPathOf(dos, "x.txt"), failWith(ErrorCode::DeviceUnavailable));
  EXPECT_EQ(fullPathOf(dos, "x.txt"), (FullPath{"C:\\BBS\\X.TXT", false}));
}

TEST_F(FullPaths, RootAsCurrentDirectory) {
  // An empty directory stands for the root. Joining must not double the backslash, and ".." has
  // nothing left to remove.
  dos.setCurrentDirectory('C', "");
  EXPECT_EQ(fullPathOf(dos, "files.dir"), (FullPath{"C:\\FILES.DIR", false}));
  EXPECT_EQ(fullPathOf(dos, "..\\files.dir"), failWith(ErrorCode::BadFileName));
  dos.setCurrentDrive('D');
  EXPECT_EQ(fullPathOf(dos, "x"), (FullPath{"D:\\WORK\\NEW\\X", false}));
}

// The colon has to be the fifth character: "CONSX:" has it too late, "CON:" too early. What
// follows it is ignored, and case does not matter.
TEST(DeviceNames, FirstFourCharactersAndAColon) {
  struct Case {
    const char* name;
    bool device;
    bool console;
  };
  const Case cases[] = {
      {"CONS:", true, true},   {"cons:", true, true},     {"CoNs:anything", true, true},
      {"LPT1:", true, false},  {"kybd:", true, false},    {"PIPE:x", true, false},
      {"SCRN:", true, false},  {"COM2:", true, false},    {"CONS", false, false},
      {"CON:", false, false},  {"CONSX:", false, false},  {"CONS.TXT", false, false},
      {"LPT4:", false, false}, {"C:CONS:", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isDeviceName(c.name), c.device);
    EXPECT_EQ(isConsoleName(c.name), c.console);
  }
}

}  // namespace
}  // namespace queldar::channels

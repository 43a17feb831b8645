// Host names as DOS sees them: the 8.3 fold, which host entry a DOS name
// reaches, and DOS search patterns.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "channels/NameRules.h"
#include "fake/FakeDos.h"
#include "platform/DosNameBytes.h"
#include "platform/HostNames.h"

namespace queldar::platform {
namespace {

struct FoldCase {
  std::string hostName;
  std::optional<std::string> dosForm;
};

const std::vector<FoldCase> kFoldCases = {
    {"files.dir", "FILES.DIR"},
    {"FILES.DIR", "FILES.DIR"},
    {"Files.Dir", "FILES.DIR"},
    {"downloads", "DOWNLOAD.S"},
    {"abcdefghij", "ABCDEFGH.IJ"},
    {"a.text", "A.TEX"},
    {"allfiles.zip", "ALLFILES.ZIP"},
    {"QVD$$$$$.$$0", "QVD$$$$$.$$0"},
    {"my file", "MY FILE"},
    {"x\xe9y", "X\xe9Y"},  // bytes above 127 stay as they are
    {"readme.", "README."},
    {"abcdefghij.txt", std::nullopt},  // the inserted dot meets a second one
    {"archive.tar.gz", std::nullopt},
    {".profile", std::nullopt},
    {"a+b", std::nullopt},
    {"a;b", std::nullopt},
    {"a\\b", std::nullopt},
    {"tab\there", std::nullopt},
    {"star*", std::nullopt},  // would read as a pattern
    {"what?", std::nullopt},
    {"", std::nullopt},
};

// Both ways, only a to z and A to Z change: the neighbours of the letters
// and the bytes of the upper half stay.
TEST(DosCase, ChangesOnlyTheLettersAToZ) {
  const std::string others = "@[`{09 .\x80\xE9\xFF";
  EXPECT_EQ(dosUpper("abcxyz" + others), "ABCXYZ" + others);
  EXPECT_EQ(dosLower("ABCXYZ" + others), "abcxyz" + others);
  EXPECT_EQ(dosUpper('z'), 'Z');
  EXPECT_EQ(dosUpper('\xE9'), '\xE9');
}

TEST(HostNameFold, HostNamesFoldToTheirDosForm) {
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(c.hostName);
    EXPECT_EQ(dosFormOf(c.hostName), c.dosForm);
  }
}

// The fold must be the very one the channel layer applies to a name it is
// given, or a host name would be reachable under a name nobody can type.
TEST(HostNameFold, AgreesWithTheChannelNameRules) {
  fake::FakeDos dos;
  for (const FoldCase& c : kFoldCases) {
    if (!c.dosForm) continue;
    SCOPED_TRACE(c.hostName);
    auto full = channels::fullPathOf(dos, "C:\\" + c.hostName);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->path, "C:\\" + *c.dosForm);
  }
}

struct ChoiceCase {
  std::vector<std::string> hostNames;
  std::string dosName;
  std::optional<std::string> chosen;
};

TEST(HostNameChoice, OwnNameBeforeFoldedNameThenByteOrder) {
  const std::vector<ChoiceCase> cases = {
      {{"files.dir"}, "FILES.DIR", "files.dir"},
      {{"other", "Files.Dir", "FILES.DIR", "files.dir"}, "FILES.DIR", "FILES.DIR"},
      {{"downloads", "download.s"}, "DOWNLOAD.S", "download.s"},
      {{"downloads", "DOWNLOADS", "downloadsXX"}, "DOWNLOAD.S", "DOWNLOADS"},
      {{"DOWNLOADS", "download.s"}, "DOWNLOAD.S", "download.s"},  // own first, though later
      {{"downloads"}, "DOWNLOADS", std::nullopt},                 // only the folded form reaches it
      {{"readme"}, "README.", "readme"},
      {{"readme."}, "README", "readme."},
      {{"abcdefghij.txt", ".files.dir"}, "ABCDEFGH.IJ", std::nullopt},
      {{}, "FILES.DIR", std::nullopt},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.dosName);
    EXPECT_EQ(chooseHostName(c.hostNames, c.dosName), c.chosen);
  }
}

TEST(HostNameChoice, NewFilesTakeTheirDosName) {
  EXPECT_EQ(hostNameForNew("QVD$$$$$.$$0"), "QVD$$$$$.$$0");
  EXPECT_EQ(hostNameForNew("README."), "README");
}

struct PatternCase {
  std::string pattern;
  std::string name;
  bool matches;
};

TEST(DosPattern, MatchesNameAndExtensionApart) {
  const std::vector<PatternCase> cases = {
      {"FILES.DIR", "FILES.DIR", true},
      {"FILES.DIR", "FILES.DIX", false},
      {"*.*", "FILES.DIR", true},
      {"*.*", "README", true},
      {"*.DIR", "FILES.DIR", true},
      {"*.DIR", "FILES.ZIP", false},
      {"F*.D*", "FILES.DIR", true},
      {"F?LES.DIR", "FILES.DIR", true},
      {"FILES?.DIR", "FILES.DIR", true},  // "?" also stands for a blank at the end
      {"FILE?.DIR", "FILES1.DIR", false},
      {"*", "README", true},
      {"*", "FILES.DIR", false},  // no extension in the pattern: none in the name
      {"QVD$$$$$.$$?", "QVD$$$$$.$$0", true},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern + " / " + c.name);
    EXPECT_EQ(matchesDosPattern(c.pattern, c.name), c.matches);
  }
}

}  // namespace
}  // namespace queldar::platform

// The in-memory DOS's own tricky parts: fault counting, short writes, the
// sharing emulation and its DOS error answers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake/FakeDos.h"

namespace queldar::fake {
namespace {

using platform::DosFailure;

// The view borrows the string's bytes, so it lasts only as long as the string; a literal passed
// inside a call lives until that call returns. No terminator is counted: "one" gives 3 bytes.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(FakeDosFaults, NthCallFailsOnceCountedPerKind) {
  FakeDos dos;
  dos.addFile("C:\\A.TXT", "abc");
  const DosFailure failure{platform::AccessDenied, platform::LockViolation};
  // The count runs over opens alone, so the fault hits the third call of the test (open, close,
  // open).
  dos.failCall(CallKind::Open, 2, failure);

  auto first = dos.open("C:\\A.TXT", platform::ReadAccess);
  ASSERT_TRUE(first);
  ASSERT_TRUE(dos.close(*first));  // a close does not count as an open
  auto second = dos.open("C:\\A.TXT", platform::ReadAccess);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), failure);
  // The fault was for one call and is spent, so the same open now succeeds.
  EXPECT_TRUE(dos.open("C:\\A.TXT", platform::ReadAccess));

  EXPECT_EQ(dos.callCount(CallKind::Open), 3u);
  EXPECT_EQ(dos.callCount(CallKind::Close), 1u);
  // Refused calls are logged and counted like the others: open, close, refused open, open. Index 2
  // is therefore the refused one.
  ASSERT_EQ(dos.calls().size(), 4u);
  EXPECT_TRUE(dos.calls()[2].failed);
  EXPECT_EQ(dos.calls()[2].path, "C:\\A.TXT");
  EXPECT_EQ(dos.calls()[2].failure, failure);
  EXPECT_FALSE(dos.calls()[3].failed);
}

TEST(FakeDosFaults, PersistentFaultFailsEveryLaterCallAndChangesNothing) {
  FakeDos dos;
  auto handle = dos.create("C:\\OUT.TXT", 0);
  ASSERT_TRUE(handle);
  const DosFailure critical = FakeDos::criticalError(platform::WriteFault);
  EXPECT_TRUE(critical.critical());
  dos.failCall(CallKind::Write, 2, critical, Persistence::FromThenOn);

  EXPECT_EQ(dos.write(*handle, bytesOf("one")), 3u);
  // These are writes 2, 3 and 4. Each must fail, since the fault holds from the second write
  // onward.
  for (int i = 0; i < 3; ++i) {
    auto written = dos.write(*handle, bytesOf("more"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), critical);
  }
  EXPECT_EQ(dos.contents("C:\\OUT.TXT"), "one");
  dos.clearFaults();
  // The refused writes must not have moved the file position either: the "!" lands at offset 3,
  // right behind "one".
  EXPECT_EQ(dos.write(*handle, bytesOf("!")), 1u);
  EXPECT_EQ(dos.contents("C:\\OUT.TXT"), "one!");

  // A failed close gives up the handle all the same.
  dos.failCall(CallKind::Close, 1, critical);
  EXPECT_EQ(dos.close(*handle).error(), critical);
  EXPECT_EQ(dos.openHandleCount(), 0u);
  // The close fault covered one call, so this answer comes from the handle itself, which is no
  // longer open.
  EXPECT_EQ(dos.close(*handle).error().code, platform::InvalidHandle);
}

TEST(FakeDosWrites, ShortWriteAndCapacityTakeWhatFits) {
  FakeDos dos;
  dos.addFile("C:\\OLD.DAT", "0123456789");
  // The limit covers the whole drive, so the 10 bytes of OLD.DAT leave 6 for the new file.
  dos.setCapacity('C', 16);
  auto handle = dos.create("C:\\NEW.DAT", 0);
  ASSERT_TRUE(handle);
  // The first write is to take 2 bytes, although there is room for all 4.
  dos.shortWrite(1, 2);

  EXPECT_EQ(dos.write(*handle, bytesOf("abcd")), 2u);
  EXPECT_EQ(dos.write(*handle, bytesOf("efghij")), 4u);  // 10 + 6 = 16 bytes
  // A full drive answers success with a count of 0, not an error, so callers must compare the
  // count with what they asked for.
  EXPECT_EQ(dos.write(*handle, bytesOf("k")), 0u);
  EXPECT_EQ(dos.contents("C:\\NEW.DAT"), "abefgh");
  ASSERT_EQ(dos.calls().back().kind, CallKind::Write);
  EXPECT_EQ(dos.calls().back().bytes, 1u);
  EXPECT_EQ(dos.calls().back().done, 0u);
  EXPECT_FALSE(dos.calls().back().failed);

  // Overwriting inside the file needs no room; a zero-byte write cuts there.
  ASSERT_TRUE(dos.seek(*handle, 1, platform::SeekOrigin::Start));
  // Writing at offset 1 turns "abefgh" into "aXYfgh" and leaves the position at 3, where the empty
  // write then cuts off "fgh".
  EXPECT_EQ(dos.write(*handle, bytesOf("XY")), 2u);
  EXPECT_EQ(dos.write(*handle, {}), 0u);
  EXPECT_EQ(dos.contents("C:\\NEW.DAT"), "aXY");
}

TEST(FakeDosSharing, OpensAreJudgedAgainstOpensHeld) {
  constexpr std::uint8_t kRead = platform::ReadAccess;
  constexpr std::uint8_t kWrite = platform::WriteAccess;
  // Sharing mode and access are combined in one byte. kRead and kWrite carry no sharing mode,
  // which makes them compatibility opens.
  constexpr std::uint8_t kDenyNoneRead = platform::DenyNoneSharing | platform::ReadAccess;
  constexpr std::uint8_t kDenyNoneWrite = platform::DenyNoneSharing | platform::WriteAccess;
  constexpr std::uint8_t kDenyWriteRead = 0x20 | platform::ReadAccess;
  struct Case {
    std::uint8_t held;
    std::uint8_t asked;
    bool refused;
  };
  const Case cases[] = {
      {kRead, kRead, false},                   // compatibility readers share
      {kRead, kWrite, true},                   // a compatibility writer keeps others out
      {kWrite, kRead, true},                   //
      {kDenyNoneWrite, kDenyNoneRead, false},  // deny none takes nothing
      {kDenyNoneWrite, kRead, true},           // a compatibility open meets a writer
      {kDenyNoneRead, kRead, false},           //
      {kDenyWriteRead, kDenyNoneRead, false},  //
      {kDenyWriteRead, kDenyNoneWrite, true},  //
  };
  for (const Case& c : cases) {
    // The casts to int print the modes as numbers; a uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << "held " << int{c.held} << " asked " << int{c.asked});
    // Each case gets its own DOS, so an open held in one case cannot affect the next.
    FakeDos dos;
    dos.addFile("C:\\SHARED.DAT", "data");
    ASSERT_TRUE(dos.openElsewhere("C:\\SHARED.DAT", c.held));
    auto opened = dos.open("C:\\SHARED.DAT", c.asked);
    EXPECT_EQ(!opened, c.refused);
    if (!opened) {
      // The parentheses keep the comma between the braces from splitting the macro's arguments.
      // The plain code only says access denied; the extended one tells that sharing was the
      // reason.
      EXPECT_EQ(opened.error(), (DosFailure{platform::AccessDenied, platform::SharingViolation}));
    }
  }
}

TEST(FakeDosSharing, HeldElsewhereRefusesWithTheExtendedErrorUntilReleased) {
  FakeDos dos;
  dos.addFile("C:\\BBS\\FILES.DIR", "x");
  // The error given here comes back as the extended error, while the plain code stays
  // AccessDenied.
  dos.holdElsewhere("C:\\BBS\\FILES.DIR", platform::LockViolation);
  const DosFailure refused{platform::AccessDenied, platform::LockViolation};
  auto opened = dos.open("C:\\BBS\\FILES.DIR", platform::DenyNoneSharing);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), refused);
  dos.addFile("C:\\BBS\\NEW.DIR", "y");
  // The replacement file exists and is not held, so the refusal can only come from removing the
  // held target.
  const auto replaced = dos.replace("C:\\BBS\\FILES.DIR", "C:\\BBS\\NEW.DIR", std::nullopt);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().half, platform::ReplacementHalf::Removal);
  EXPECT_EQ(replaced.error().failure, refused);
  dos.releaseElsewhere("C:\\BBS\\FILES.DIR");
  EXPECT_TRUE(dos.open("C:\\BBS\\FILES.DIR", platform::DenyNoneSharing));
}

TEST(FakeDosErrors, AnswersAsDosDoes) {
  FakeDos dos;
  dos.addDrive('D');
  dos.addFile("C:\\BBS\\RO.TXT", "r", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\A.TXT", "a");
  dos.addFile("D:\\B.TXT", "b");
  // Refused opens take no handle, so the failures below leave the single one free until A.TXT is
  // opened.
  dos.setHandleLimit(1);

  EXPECT_EQ(dos.open("C:\\BBS\\NONE.TXT", 0).error().code, platform::FileNotFound);
  EXPECT_EQ(dos.open("C:\\NODIR\\A.TXT", 0).error().code, platform::PathNotFound);
  EXPECT_EQ(dos.open("E:\\A.TXT", 0).error().code, platform::InvalidDrive);
  EXPECT_EQ(dos.open("C:\\BBS", 0).error().code, platform::AccessDenied);
  EXPECT_EQ(dos.open("C:\\BBS\\RO.TXT", platform::WriteAccess).error().code,
            platform::AccessDenied);
  EXPECT_EQ(dos.create("C:\\BBS\\RO.TXT", 0).error().code, platform::AccessDenied);
  using platform::ReplacementHalf;
  using Refusal = std::pair<ReplacementHalf, std::uint16_t>;
  // Reduces a replacement to the half that refused and its code. A success gives code 0, which
  // matches none of the refusals expected below.
  auto replaceRefusal = [&](const char* target, const char* replacement) {
    const auto replaced = dos.replace(target, replacement, std::nullopt);
    return replaced ? Refusal{ReplacementHalf::Removal, 0}
                    : Refusal{replaced.error().half, replaced.error().failure.code};
  };
  EXPECT_EQ(replaceRefusal("C:\\BBS\\RO.TXT", "C:\\BBS\\A.TXT"),
            Refusal(ReplacementHalf::Removal, platform::AccessDenied));
  // The target itself may be removed, so the refusal comes from the move half: the two files are
  // on different drives.
  EXPECT_EQ(replaceRefusal("C:\\BBS\\A.TXT", "D:\\B.TXT"),
            Refusal(ReplacementHalf::Move, platform::NotSameDevice));
  EXPECT_EQ(replaceRefusal("C:\\BBS\\A.TXT", "C:\\BBS\\NONE.TXT"),
            Refusal(ReplacementHalf::Move, platform::FileNotFound));
  // A refusal in the move half must leave the target in place, not already removed.
  EXPECT_EQ(dos.contents("C:\\BBS\\A.TXT"), "a");
  EXPECT_EQ(dos.contents("C:\\BBS\\RO.TXT"), "r");

  // The handle is never closed, which uses up the limit of one for the next open.
  ASSERT_TRUE(dos.open("C:\\BBS\\A.TXT", 0));
  EXPECT_EQ(dos.open("C:\\BBS\\RO.TXT", 0).error().code, platform::TooManyOpenFiles);

  dos.setVersion(2, 10);
  // Raised because A.TXT still holds a handle; otherwise the limit could cause the refusal
  // expected next. DOS 2 knows no sharing modes, so only the plain access byte is accepted.
  dos.setHandleLimit(5);
  EXPECT_FALSE(dos.open("C:\\BBS\\RO.TXT", platform::DenyNoneSharing));
  EXPECT_TRUE(dos.open("C:\\BBS\\RO.TXT", platform::ReadAccess));
}

TEST(FakeDosSearch, WildcardsAndAttributeRules) {
  FakeDos dos;
  dos.addFile("C:\\BBS\\FILES.DIR", "");
  dos.addFile("C:\\BBS\\FILES.DI", "");
  dos.addFile("C:\\BBS\\FILES", "");
  dos.addFile("C:\\BBS\\OLD.DIR", "", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\SECRET.DIR", "", platform::HiddenAttribute);
  dos.addDirectory("C:\\BBS\\SUB.DIR");
  dos.addFile("C:\\BBS\\SUB.DIR\\DEEP.DIR", "");

  auto names = [&](const std::string& pattern, std::uint8_t attributes) {
    std::vector<std::string> found;
    // findNext takes no argument and continues the search findFirst began, so one search must
    // finish before another starts. The first error ends the loop.
    for (auto f = dos.findFirst(pattern, attributes); f; f = dos.findNext())
      found.push_back(f->name);
    return found;
  };
  using Names = std::vector<std::string>;
  // A read-only file is found without being asked for, while hidden files and directories are left
  // out.
  EXPECT_EQ(names("C:\\BBS\\*.DIR", 0), (Names{"FILES.DIR", "OLD.DIR"}));
  // The attributes add to the ordinary files instead of selecting only marked ones. DEEP.DIR stays
  // out because it lies one directory further down.
  EXPECT_EQ(names("C:\\BBS\\*.DIR", platform::HiddenAttribute | platform::DirectoryAttribute),
            (Names{"FILES.DIR", "OLD.DIR", "SECRET.DIR", "SUB.DIR"}));
  // The results come in name order, not in the order the files were added.
  EXPECT_EQ(names("C:\\BBS\\FILES.DI?", 0), (Names{"FILES.DI", "FILES.DIR"}));
  // Without a dot the pattern asks for an empty extension, so FILES.DIR and FILES.DI do not match.
  EXPECT_EQ(names("C:\\BBS\\F*", 0), (Names{"FILES"}));
  // "?" also matches the blank padding of a shorter name.
  EXPECT_EQ(names("C:\\BBS\\?????.*", 0), (Names{"FILES", "FILES.DI", "FILES.DIR", "OLD.DIR"}));
  // Four places are too few for the five letters of FILES, while OLD fills three and leaves one
  // blank.
  EXPECT_EQ(names("C:\\BBS\\????.*", 0), (Names{"OLD.DIR"}));
  EXPECT_EQ(dos.findFirst("C:\\BBS\\*.XYZ", 0).error().code, platform::FileNotFound);
  // A missing directory is told apart from a directory in which nothing matches.
  EXPECT_EQ(dos.findFirst("C:\\NONE\\*.*", 0).error().code, platform::PathNotFound);
}

}  // namespace
}  // namespace queldar::fake

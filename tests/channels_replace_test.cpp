// Replacing a file by name, and what device errors become in every kind of
// channel operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"

namespace queldar::channels {
namespace {

using fake::CallKind;
using fake::FakeDos;
using platform::DosFailure;

// Names in these tests are mostly short and in lower case; drive C with BBS as its current
// directory turns files.dir into C:\BBS\FILES.DIR. The two files hold different text, so a check
// of the contents tells which one lies under a name.
class ChannelReplacement : public testing::Test {
 protected:
  // This body runs after both members are built, so the table already works on dos when the files
  // are added and has to see later changes to it. Drive D is there for the replacement across
  // disks.
  ChannelReplacement() {
    dos.setCurrentDirectory('C', "BBS");
    dos.addDrive('D');
    dos.addFile("C:\\BBS\\FILES.DIR", "directory");
    dos.addFile("C:\\BBS\\QVD$$$$$.$$0", "new directory");
  }
  FakeDos dos;
  // Declared after dos because it is built from it; members are destroyed in reverse order, so the
  // table goes while its DOS still exists.
  ChannelTable table{dos};
};

TEST_F(ChannelReplacement, ReplaceAFileInOneCall) {
  // Set outright so that the check after the call has a known value: the name must show this
  // attribute once the new contents lie under it.
  dos.setAttributes("C:\\BBS\\FILES.DIR", platform::ArchiveAttribute);
  ASSERT_TRUE(table.replaceFile("files.dir", "qvd$$$$$.$$0"));
  // One name left means that the new file was moved, not copied: its old name is gone.
  EXPECT_EQ(dos.files(), (std::vector<std::string>{"C:\\BBS\\FILES.DIR"}));
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "new directory");
  EXPECT_EQ(dos.attributes("C:\\BBS\\FILES.DIR"), platform::ArchiveAttribute);
  // The file replaced is found as a delete finds it, then replaced at once.
  std::vector<fake::Call> calls;
  // Making full paths of relative names may ask for the current directory; those calls are left
  // out so that only the ones that touch files are counted.
  std::ranges::copy_if(dos.calls(), std::back_inserter(calls),
                       [](const fake::Call& c) { return c.kind != CallKind::CurrentDirectory; });
  // An ASSERT, since the lines below index calls[0] and calls[1] and would read past the end of a
  // shorter vector.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, CallKind::FindFirst);
  EXPECT_EQ(calls[1].kind, CallKind::Replace);
  // The target is the file that is replaced and the path is the new one, both in full and in upper
  // case although the names were given short and in lower case.
  EXPECT_EQ(calls[1].target, "C:\\BBS\\FILES.DIR");
  EXPECT_EQ(calls[1].path, "C:\\BBS\\QVD$$$$$.$$0");
}

// What the file replaced meets is what a delete of it would, and what the new
// file meets what a rename of it would: the codes of those calls. Nothing
// changes.
TEST_F(ChannelReplacement, ReplaceFailures) {
  // One file or directory for each way a name that exists can still be refused: read-only, hidden,
  // on another drive, or no file at all.
  dos.addFile("C:\\BBS\\RO.DIR", "r", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\HIDDEN.DIR", "h", platform::HiddenAttribute);
  dos.addFile("D:\\OTHER.TMP", "d");
  dos.addDirectory("C:\\BBS\\SUB");
  struct Case {
    const char* target;
    const char* replacement;
    ErrorCode expected;
  };
  // The first five rows vary the file replaced, and the next ones mostly the new file. The role
  // matters: the directory SUB reads as FileNotFound when it is to be replaced, but as
  // FileAlreadyExists when it is given as the new file. In the last two rows both names are bad,
  // so the code shows which of them was reported.
  const Case cases[] = {
      {"missing.dir", "qvd$$$$$.$$0", ErrorCode::FileNotFound},
      {"nodir\\files.dir", "qvd$$$$$.$$0", ErrorCode::FileNotFound},
      {"hidden.dir", "qvd$$$$$.$$0", ErrorCode::FileNotFound},
      {"sub", "qvd$$$$$.$$0", ErrorCode::FileNotFound},
      {"ro.dir", "qvd$$$$$.$$0", ErrorCode::PathFileAccessError},
      {"files.dir", "missing.tmp", ErrorCode::FileNotFound},
      {"files.dir", "nodir\\x.tmp", ErrorCode::PathNotFound},
      {"files.dir", "d:\\other.tmp", ErrorCode::RenameAcrossDisks},
      {"files.dir", "sub", ErrorCode::FileAlreadyExists},
      {"*.dir", "qvd$$$$$.$$0", ErrorCode::BadFileName},
      {"files.dir", "qvd?????.$$0", ErrorCode::BadFileName},
      {"q:x", "qvd$$$$$.$$0", ErrorCode::DeviceUnavailable},
      // The file replaced is made a path before the new one.
      {"abcdefghij.txt", "q:x", ErrorCode::BadFileName},
      {"q:x", "abcdefghij.txt", ErrorCode::DeviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.replacement << " -> " << c.target);
    EXPECT_EQ(table.replaceFile(c.target, c.replacement), failWith(c.expected));
  }
  // The cases share one DOS, so a single check after the loop covers them all: a replacement that
  // went through by mistake would show here as changed or missing contents.
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "directory");
  EXPECT_EQ(dos.contents("C:\\BBS\\QVD$$$$$.$$0"), "new directory");
  EXPECT_EQ(dos.contents("C:\\BBS\\RO.DIR"), "r");

  // A file held open on a channel is not replaced under it.
  for (const OpenMode mode : {OpenMode::Input, OpenMode::Output}) {
    // Both modes use channel 1, so it must be closed before the next pass can open it again. The
    // contents were compared before this loop, since the Output pass opens FILES.DIR for writing.
    ASSERT_TRUE(table.openChannel("files.dir", 1, mode));
    EXPECT_EQ(table.replaceFile("files.dir", "qvd$$$$$.$$0"), failWith(ErrorCode::FileAlreadyOpen));
    ASSERT_TRUE(table.closeChannel(1));
  }
}

// Each half's refusal reads as a delete's or a rename's would (an unexpected
// refusal of the move as an illegal call); the
// backup's, as one more name of the folder: a full disk as such, a file
// system without the means as a missing feature.
TEST_F(ChannelReplacement, RefusedReplacementsReadByTheirHalf) {
  using platform::ReplacementHalf;
  struct Case {
    ReplacementHalf half;
    DosFailure failure;
    ErrorCode expected;
  };
  // The same failure reads differently by its half. AccessDenied with SharingViolation is
  // PathFileAccessError in the removal, FileAlreadyExists in the move and PermissionDenied in the
  // backup.
  const Case cases[] = {
      {ReplacementHalf::Removal,
       {platform::AccessDenied, platform::AccessDenied},
       ErrorCode::PathFileAccessError},
      {ReplacementHalf::Removal,
       {platform::AccessDenied, platform::SharingViolation},
       ErrorCode::PathFileAccessError},
      {ReplacementHalf::Removal,
       {platform::PathNotFound, platform::PathNotFound},
       ErrorCode::FileNotFound},
      {ReplacementHalf::Removal,
       {platform::FileNotFound, platform::FileNotFound},
       ErrorCode::FileNotFound},
      {ReplacementHalf::Removal,
       {platform::InvalidFunction, platform::InvalidFunction},
       ErrorCode::FileNotFound},
      {ReplacementHalf::Move,
       {platform::FileNotFound, platform::FileNotFound},
       ErrorCode::FileNotFound},
      {ReplacementHalf::Move,
       {platform::FileExists, platform::FileExists},
       ErrorCode::FileAlreadyExists},
      {ReplacementHalf::Move,
       {platform::InvalidFunction, platform::InvalidFunction},
       ErrorCode::IllegalFunctionCall},
      {ReplacementHalf::Move,
       {platform::AccessDenied, platform::SharingViolation},
       ErrorCode::FileAlreadyExists},
      {ReplacementHalf::Move,
       {platform::PathNotFound, platform::PathNotFound},
       ErrorCode::PathNotFound},
      {ReplacementHalf::Move,
       {platform::NotSameDevice, platform::NotSameDevice},
       ErrorCode::RenameAcrossDisks},
      {ReplacementHalf::Move,
       {platform::TooManyOpenFiles, platform::TooManyOpenFiles},
       ErrorCode::IllegalFunctionCall},
      {ReplacementHalf::Backup,
       {platform::AccessDenied, platform::CannotMakeEntry},
       ErrorCode::DiskFull},
      {ReplacementHalf::Backup,
       {platform::InvalidFunction, platform::InvalidFunction},
       ErrorCode::FeatureUnavailable},
      {ReplacementHalf::Backup,
       {platform::AccessDenied, platform::AccessDenied},
       ErrorCode::PathFileAccessError},
      {ReplacementHalf::Backup,
       {platform::AccessDenied, platform::SharingViolation},
       ErrorCode::PermissionDenied},
      {ReplacementHalf::Backup, FakeDos::criticalError(platform::WriteFault),
       ErrorCode::DeviceFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.half) << ": code " << c.failure.code
                                    << " extended " << c.failure.extended);
    // The failure is set for a call by its number, counted over the life of this DOS, which the
    // cases share. With no Replace made yet that is 0 + 1 = 1; after one it is 2.
    dos.failReplace(dos.callCount(CallKind::Replace) + 1, c.half, c.failure);
    // A backup name is given only where the backup is the half to fail; the other halves are
    // tested without one.
    const auto backup = c.half == ReplacementHalf::Backup
                            ? std::optional<std::string_view>("files.bak")
                            : std::nullopt;
    EXPECT_EQ(table.replaceFile("files.dir", "qvd$$$$$.$$0", backup), failWith(c.expected));
    // Checked inside the loop because the next case needs FILES.DIR to be as it was.
    EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "directory");
  }
}

// ---- Device errors ----

struct CriticalCase {
  std::uint16_t extended;
  // Changes the meaning of some classes: DriveNotReady is DiskNotReady on a disk but DeviceTimeout
  // on a character device, while GeneralFailure is DeviceIoError on both.
  bool characterDevice;
  ErrorCode expected;
};

const CriticalCase kCriticalErrors[] = {
    {platform::WriteProtected, false, ErrorCode::PermissionDenied},
    {platform::SharingViolation, false, ErrorCode::PermissionDenied},
    {platform::LockViolation, false, ErrorCode::PermissionDenied},
    {platform::UnknownUnit, false, ErrorCode::DeviceUnavailable},
    {platform::WriteFault, false, ErrorCode::DeviceFault},
    {platform::DriveNotReady, false, ErrorCode::DiskNotReady},
    {platform::UnknownMedium, false, ErrorCode::DiskMediaError},
    {platform::OutOfPaper, true, ErrorCode::OutOfPaper},
    {platform::DriveNotReady, true, ErrorCode::DeviceTimeout},
    {platform::UnknownCommand, false, ErrorCode::DeviceIoError},
    {platform::CrcError, false, ErrorCode::DeviceIoError},
    {platform::BadRequestLength, false, ErrorCode::DeviceIoError},
    {platform::SeekError, false, ErrorCode::DeviceIoError},
    {platform::SectorNotFound, false, ErrorCode::DeviceIoError},
    {platform::ReadFault, false, ErrorCode::DeviceIoError},
    {platform::GeneralFailure, false, ErrorCode::DeviceIoError},
    {platform::GeneralFailure, true, ErrorCode::DeviceIoError},
};

// One operation of each kind, set up on a fresh table, that meets the
// injected failure on the call kind named.
struct Operation {
  const char* what;
  // The failure is set on the first call of this kind, so the preparing steps in run must not make
  // one themselves.
  CallKind kind;
  Channel staysOpen;  // a failed read or write leaves its channel open; 0: none
  std::function<Status(ChannelTable&)> run;
};

TEST(ChannelDeviceErrors, MapByTheirClassInEveryOperation) {
  // The two replacement rows name a NEW.DIR that is never added. The injected failure must
  // therefore be what decides the result, before the missing file can.
  const Operation operations[] = {
      {"open", CallKind::Open, 0,
       [](ChannelTable& t) { return t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); }},
      {"create", CallKind::Create, 0,
       [](ChannelTable& t) { return t.openChannel("C:\\BBS\\NEW.TMP", 4, OpenMode::Output); }},
      {"read", CallKind::Read, 1,
       [](ChannelTable& t) -> Status {
         // Should the opening itself fail, its status comes back from here, and the isOpen check
         // in the loop below then finds channel 1 closed.
         if (auto s = t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); !s) return s;
         auto line = t.readLine(1);
         // readLine gives a line or an error, so the error is wrapped anew to fit the Status that
         // each row returns.
         if (!line) return std::unexpected(line.error());
         return {};
       }},
      {"write", CallKind::Write, 4,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\NEW.TMP", 4, OpenMode::Output); !s) return s;
         // The text must be long enough for writeText to issue a Write itself. If it were only
         // held in the channel, the injected failure would not be met here and the row would
         // return success.
         return t.writeText(4, std::string(513, 'x'));
       }},
      {"close", CallKind::Close, 0,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); !s) return s;
         // The close reports its failure and still gives up the channel, hence the 0 in this row.
         return t.closeChannel(1);
       }},
      {"replacement's search", CallKind::FindFirst, 0,
       [](ChannelTable& t) { return t.replaceFile("C:\\BBS\\FILES.DIR", "C:\\BBS\\NEW.DIR"); }},
      {"replace", CallKind::Replace, 0,
       [](ChannelTable& t) { return t.replaceFile("C:\\BBS\\FILES.DIR", "C:\\BBS\\NEW.DIR"); }},
  };
  for (const Operation& operation : operations) {
    for (const CriticalCase& c : kCriticalErrors) {
      SCOPED_TRACE(testing::Message() << operation.what << ": class " << c.extended
                                      << (c.characterDevice ? " (character device)" : ""));
      // Each pair of operation and error gets its own DOS and table, so call numbers start again
      // at 1 and no open channel or pending failure carries over.
      FakeDos dos;
      dos.addFile("C:\\BBS\\FILES.DIR", "x\r\n");
      ChannelTable table{dos};
      dos.failCall(operation.kind, 1, FakeDos::criticalError(c.extended, c.characterDevice));
      EXPECT_EQ(operation.run(table), failWith(c.expected));
      // These are the two channels that the rows open. For the write row, 4 must be open and 1
      // not; for a row with 0, neither may be.
      for (Channel channel : {1, 4})
        EXPECT_EQ(table.isOpen(channel), channel == operation.staysOpen);
      // Counts handles apart from channels, so a handle left behind by a failed open, create or
      // close would show even when the table calls its channel closed.
      EXPECT_EQ(dos.openHandleCount(), operation.staysOpen ? 1u : 0u);
      EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
    }
  }
}

}  // namespace
}  // namespace queldar::channels

// Deleting, renaming and replacing files by name, and what device errors
// become in every kind of channel operation.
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

// Drives a ChannelTable over an in-memory DOS and checks two things after each operation: the
// error code it answers, and what the disk then holds. The fixture puts a directory file and its
// intended replacement in C:\BBS, the current directory, so short names in the tests lead there.
// Tests add files, attributes or injected DOS failures, run deleteFile, renameFile or replaceFile,
// and look at the disk again. The device error test at the end uses no fixture: it builds a new
// disk and table for each pair of operation and failure, so that no call count or open channel
// carries over.
class DeleteAndRename : public testing::Test {
 protected:
  // The two files differ in contents, so a test can tell which of them ended up under a name.
  // Drive D exists for the cases across disks, while Q is never added and stands for a drive that
  // is not there.
  DeleteAndRename() {
    dos.setCurrentDirectory('C', "BBS");
    dos.addDrive('D');
    dos.addFile("C:\\BBS\\FILES.DIR", "directory");
    dos.addFile("C:\\BBS\\QVD$$$$$.$$0", "new directory");
  }
  FakeDos dos;
  // Declared after dos because it is built from it: members are constructed in the order of their
  // declaration and destroyed in reverse.
  ChannelTable table{dos};
};

// The delete has to come first, because a rename onto an existing name is refused with
// FileAlreadyExists. The names also cover the ways a path is completed: lower case, relative to
// the current directory, and from the root without a drive.
TEST_F(DeleteAndRename, DeleteAndRenameAFile) {
  ASSERT_TRUE(table.deleteFile("files.dir"));
  EXPECT_FALSE(dos.exists("C:\\BBS\\FILES.DIR"));
  ASSERT_TRUE(table.renameFile("qvd$$$$$.$$0", "\\bbs\\files.dir"));
  EXPECT_FALSE(dos.exists("C:\\BBS\\QVD$$$$$.$$0"));
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "new directory");
}

TEST_F(DeleteAndRename, DeleteFailures) {
  dos.addFile("C:\\BBS\\RO.TXT", "r", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\HIDDEN.TXT", "h", platform::HiddenAttribute);
  dos.addFile("C:\\BBS\\SYSTEM.TXT", "s", platform::SystemAttribute);
  dos.addDirectory("C:\\BBS\\SUB");
  struct Case {
    const char* name;
    ErrorCode expected;
  };
  // A delete does not see hidden files, system files or directories, so they read as not found,
  // and so does a missing directory, where a rename says PathNotFound. A read-only file is found
  // but refused. From C:\BBS the name ..\..\x climbs one level above the root, and abcdefghij has
  // ten characters where a DOS name takes eight, so both are bad names.
  const Case cases[] = {
      {"missing.txt", ErrorCode::FileNotFound},   {"nodir\\x.txt", ErrorCode::FileNotFound},
      {"*.xyz", ErrorCode::FileNotFound},         {"hidden.txt", ErrorCode::FileNotFound},
      {"system.txt", ErrorCode::FileNotFound},    {"sub", ErrorCode::FileNotFound},
      {"ro.txt", ErrorCode::PathFileAccessError}, {"abcdefghij.txt", ErrorCode::BadFileName},
      {"..\\..\\x", ErrorCode::BadFileName},      {"q:x.txt", ErrorCode::DeviceUnavailable},
  };
  for (const Case& c : cases) {
    // The same expectation line serves every case, so the trace is what tells which name failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.deleteFile(c.name), failWith(c.expected));
  }
  for (const char* kept : {"C:\\BBS\\RO.TXT", "C:\\BBS\\HIDDEN.TXT", "C:\\BBS\\SYSTEM.TXT",
                           "C:\\BBS\\SUB", "C:\\BBS\\FILES.DIR"})
    EXPECT_TRUE(dos.exists(kept)) << kept;
}

// The mode of the open channel makes no difference to the refusal.
TEST_F(DeleteAndRename, DeleteOfAFileOpenOnAChannel) {
  for (OpenMode mode : {OpenMode::Input, OpenMode::SharedInput, OpenMode::Output}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ASSERT_TRUE(table.openChannel("files.dir", 1, mode));
    EXPECT_EQ(table.deleteFile("files.dir"), failWith(ErrorCode::FileAlreadyOpen));
    // The table itself refuses, before DOS is asked to remove anything. The count runs over the
    // whole loop, so it has to be still 0 after the third mode.
    EXPECT_EQ(dos.callCount(CallKind::Remove), 0u);
    ASSERT_TRUE(table.closeChannel(1));
    // Only the existence of the file is checked, not its contents, since one pass opens it for
    // output.
    EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
  }
}

TEST_F(DeleteAndRename, DeleteWithAPatternTakesEveryMatchInTurn) {
  dos.addFile("C:\\BBS\\A.BAK", "");
  dos.addFile("C:\\BBS\\B.BAK", "");
  // This file and the next two each miss the pattern *.bak in one respect: the hidden attribute,
  // the last letter of the extension, and the directory.
  dos.addFile("C:\\BBS\\C.BAK", "", platform::HiddenAttribute);
  dos.addFile("C:\\BBS\\D.BAX", "");
  dos.addFile("C:\\BBS\\OLD\\E.BAK", "");
  ASSERT_TRUE(table.deleteFile("*.bak"));
  // The whole disk is compared, so a file deleted by mistake shows as well as one left behind:
  // only A.BAK and B.BAK may be gone.
  EXPECT_EQ(dos.files(),
            (std::vector<std::string>{"C:\\BBS\\C.BAK", "C:\\BBS\\D.BAX", "C:\\BBS\\FILES.DIR",
                                      "C:\\BBS\\OLD\\E.BAK", "C:\\BBS\\QVD$$$$$.$$0"}));
  // A pattern may follow a directory part, which is taken from the current directory; the wildcard
  // applies to the file name alone.
  ASSERT_TRUE(table.deleteFile("old\\?.bak"));
  EXPECT_FALSE(dos.exists("C:\\BBS\\OLD\\E.BAK"));
}

// Matches go one by one with no undoing: a refusal in the middle keeps the earlier deletions and
// leaves the later matches untouched.
TEST_F(DeleteAndRename, DeleteWithAPatternStopsAtTheFirstRefusal) {
  dos.addFile("C:\\BBS\\A.BAK", "");
  dos.addFile("C:\\BBS\\B.BAK", "", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\C.BAK", "");
  // A.BAK is deleted, read-only B.BAK stops the sweep, and C.BAK is not reached although nothing
  // protects it.
  EXPECT_EQ(table.deleteFile("?.BAK"), failWith(ErrorCode::PathFileAccessError));
  EXPECT_FALSE(dos.exists("C:\\BBS\\A.BAK"));  // deleted before the refusal
  EXPECT_TRUE(dos.exists("C:\\BBS\\B.BAK"));
  EXPECT_TRUE(dos.exists("C:\\BBS\\C.BAK"));

  // With the attribute cleared, the second sweep starts at B.BAK, deletes it, and stops at C.BAK
  // for another reason, the open channel. The code answered is that of the match that stopped the
  // sweep.
  dos.setAttributes("C:\\BBS\\B.BAK", 0);
  ASSERT_TRUE(table.openChannel("c.bak", 4, OpenMode::Input));
  EXPECT_EQ(table.deleteFile("?.BAK"), failWith(ErrorCode::FileAlreadyOpen));
  EXPECT_FALSE(dos.exists("C:\\BBS\\B.BAK"));
  EXPECT_TRUE(dos.exists("C:\\BBS\\C.BAK"));
}

TEST_F(DeleteAndRename, RefusedRemovals) {
  struct Case {
    DosFailure failure;
    ErrorCode expected;
  };
  // Each failure holds the DOS code and the extended code. The first two cases differ only in the
  // extended code and give the same answer, so a sharing violation is not told apart here. A path
  // not found, or a function refused as invalid, reads as a missing file.
  const Case cases[] = {
      {{platform::AccessDenied, platform::AccessDenied}, ErrorCode::PathFileAccessError},
      {{platform::AccessDenied, platform::SharingViolation}, ErrorCode::PathFileAccessError},
      {{platform::FileNotFound, platform::FileNotFound}, ErrorCode::FileNotFound},
      {{platform::PathNotFound, platform::PathNotFound}, ErrorCode::FileNotFound},
      {{platform::InvalidFunction, platform::InvalidFunction}, ErrorCode::FileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "code " << c.failure.code << " extended " << c.failure.extended);
    // Failures are set by the number of the call, counted from 1, and failed calls count too. The
    // first case therefore arms removal 0 + 1 = 1, the second 1 + 1 = 2, always the next one.
    dos.failCall(CallKind::Remove, dos.callCount(CallKind::Remove) + 1, c.failure);
    EXPECT_EQ(table.deleteFile("files.dir"), failWith(c.expected));
    EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
  }
}

TEST_F(DeleteAndRename, RenameFailures) {
  dos.addFile("D:\\OTHER.TXT", "d");
  struct Case {
    const char* from;
    const char* to;
    ErrorCode expected;
  };
  // Unlike a delete, a rename tells a missing file from a missing directory, and it refuses a
  // wildcard in either name. D:\FILES.DIR does not exist, so the second case is refused for the
  // other drive and not for a name already taken.
  const Case cases[] = {
      {"qvd$$$$$.$$0", "files.dir", ErrorCode::FileAlreadyExists},
      {"qvd$$$$$.$$0", "d:\\files.dir", ErrorCode::RenameAcrossDisks},
      {"missing.txt", "new.txt", ErrorCode::FileNotFound},
      {"nodir\\x.txt", "new.txt", ErrorCode::PathNotFound},
      {"qvd$$$$$.$$0", "nodir\\files.dir", ErrorCode::PathNotFound},
      {"*.dir", "new.txt", ErrorCode::BadFileName},
      {"qvd$$$$$.$$0", "files.di?", ErrorCode::BadFileName},
      {"qvd$$$$$.$$0", "abcdefghij.txt", ErrorCode::BadFileName},
      {"qvd$$$$$.$$0", "q:x", ErrorCode::DeviceUnavailable},
      // The new name is made a path before the old one.
      {"q:x", "abcdefghij.txt", ErrorCode::BadFileName},
      {"abcdefghij.txt", "q:x", ErrorCode::DeviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(table.renameFile(c.from, c.to), failWith(c.expected));
  }
  // The cases share one disk, so this also shows that no refused rename moved or created a file
  // along the way.
  EXPECT_EQ(dos.files(), (std::vector<std::string>{"C:\\BBS\\FILES.DIR", "C:\\BBS\\QVD$$$$$.$$0",
                                                   "D:\\OTHER.TXT"}));
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "directory");
  EXPECT_EQ(dos.contents("C:\\BBS\\QVD$$$$$.$$0"), "new directory");
}

TEST_F(DeleteAndRename, UnexpectedRenameRefusalIs5) {
  dos.failCall(CallKind::Rename, 1, {platform::TooManyOpenFiles, platform::TooManyOpenFiles});
  EXPECT_EQ(table.renameFile("qvd$$$$$.$$0", "new.dir"), failWith(ErrorCode::IllegalFunctionCall));
  dos.failCall(CallKind::Rename, 2, {platform::InvalidFunction, platform::InvalidFunction});
  EXPECT_EQ(table.renameFile("qvd$$$$$.$$0", "new.dir"), failWith(ErrorCode::IllegalFunctionCall));
  // The third rename has no failure set and succeeds, which shows that the two refusals left the
  // source file in place under its old name.
  EXPECT_TRUE(table.renameFile("qvd$$$$$.$$0", "new.dir"));
  EXPECT_EQ(dos.contents("C:\\BBS\\NEW.DIR"), "new directory");
}

TEST_F(DeleteAndRename, ReplaceAFileInOneCall) {
  // Read back after the replacement: the file then under the directory name must have this
  // attribute and no other.
  dos.setAttributes("C:\\BBS\\FILES.DIR", platform::ArchiveAttribute);
  ASSERT_TRUE(table.replaceFile("files.dir", "qvd$$$$$.$$0"));
  EXPECT_EQ(dos.files(), (std::vector<std::string>{"C:\\BBS\\FILES.DIR"}));
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "new directory");
  EXPECT_EQ(dos.attributes("C:\\BBS\\FILES.DIR"), platform::ArchiveAttribute);
  // The file replaced is found as a delete finds it, then replaced at once.
  std::vector<fake::Call> calls;
  // Relative names make the table ask for the current directory. Those calls are dropped, so that
  // the test holds only the calls that touch files to an exact order.
  std::ranges::copy_if(dos.calls(), std::back_inserter(calls),
                       [](const fake::Call& c) { return c.kind != CallKind::CurrentDirectory; });
  // An assertion that ends the test, because the lines below index both elements.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, CallKind::FindFirst);
  EXPECT_EQ(calls[1].kind, CallKind::Replace);
  // The target is the name being replaced and the path is the file that moves there. Swapping them
  // would replace the new directory with the old one.
  EXPECT_EQ(calls[1].target, "C:\\BBS\\FILES.DIR");
  EXPECT_EQ(calls[1].path, "C:\\BBS\\QVD$$$$$.$$0");
}

// What the file replaced meets is what a delete of it would, and what the new
// file meets what a rename of it would: the codes of deleteFile and
// renameFile. Nothing changes.
TEST_F(DeleteAndRename, ReplaceFailures) {
  dos.addFile("C:\\BBS\\RO.DIR", "r", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\HIDDEN.DIR", "h", platform::HiddenAttribute);
  dos.addFile("D:\\OTHER.TMP", "d");
  dos.addDirectory("C:\\BBS\\SUB");
  struct Case {
    const char* target;
    const char* replacement;
    ErrorCode expected;
  };
  // The same trouble reads differently on each side. A missing directory is FileNotFound for the
  // file replaced but PathNotFound for the new file, and the directory SUB is FileNotFound as the
  // target but FileAlreadyExists as the replacement.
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
  EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "directory");
  EXPECT_EQ(dos.contents("C:\\BBS\\QVD$$$$$.$$0"), "new directory");
  EXPECT_EQ(dos.contents("C:\\BBS\\RO.DIR"), "r");

  // A file held open on a channel is not replaced under it.
  for (const OpenMode mode : {OpenMode::Input, OpenMode::Output}) {
    // Comes after the checks of the contents, because the second pass opens FILES.DIR for output.
    ASSERT_TRUE(table.openChannel("files.dir", 1, mode));
    EXPECT_EQ(table.replaceFile("files.dir", "qvd$$$$$.$$0"), failWith(ErrorCode::FileAlreadyOpen));
    ASSERT_TRUE(table.closeChannel(1));
  }
}

// Each half's refusal reads as the delete's or the rename's would; the
// backup's, as one more name of the folder: a full disk as such, a file
// system without the means as a missing feature.
TEST_F(DeleteAndRename, RefusedReplacementsReadByTheirHalf) {
  using platform::ReplacementHalf;
  struct Case {
    ReplacementHalf half;
    DosFailure failure;
    ErrorCode expected;
  };
  // The half decides as much as the code does. AccessDenied with SharingViolation reads as
  // PathFileAccessError for the removal, FileAlreadyExists for the move and PermissionDenied for
  // the backup.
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
    dos.failReplace(dos.callCount(CallKind::Replace) + 1, c.half, c.failure);
    // A backup name is passed only where the backup is the half that fails; the other halves run
    // as a replacement that keeps nothing.
    const auto backup = c.half == ReplacementHalf::Backup
                            ? std::optional<std::string_view>("files.bak")
                            : std::nullopt;
    EXPECT_EQ(table.replaceFile("files.dir", "qvd$$$$$.$$0", backup), failWith(c.expected));
    // Whichever half is refused, the old contents stay under the old name. The next case relies on
    // it, since the disk is not laid out again.
    EXPECT_EQ(dos.contents("C:\\BBS\\FILES.DIR"), "directory");
  }
}

// ---- Device errors ----

struct CriticalCase {
  std::uint16_t extended;
  // Can change the meaning of the same extended code: DriveNotReady is DiskNotReady for a disk but
  // DeviceTimeout for a character device. GeneralFailure reads the same for both.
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
  CallKind kind;
  Channel staysOpen;  // a failed read or write leaves its channel open; 0: none
  // Answers the status of the step under test, or that of a preparing step if it fails first.
  std::function<Status(ChannelTable&)> run;
};

// Crosses every operation with every failure class, since the code must depend on the class alone
// and not on the operation that met it. A delete, for example, answers DiskNotReady when its
// search fails, not FileNotFound.
TEST(ChannelDeviceErrors, MapByTheirClassInEveryOperation) {
  const Operation operations[] = {
      {"open", CallKind::Open, 0,
       [](ChannelTable& t) { return t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); }},
      {"create", CallKind::Create, 0,
       [](ChannelTable& t) { return t.openChannel("C:\\BBS\\NEW.TMP", 4, OpenMode::Output); }},
      {"read", CallKind::Read, 1,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); !s) return s;
         auto line = t.readLine(1);
         // readLine answers a line or an error, so its error is wrapped again to fit the plain
         // Status.
         if (!line) return std::unexpected(line.error());
         return {};
       }},
      {"write", CallKind::Write, 4,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\NEW.TMP", 4, OpenMode::Output); !s) return s;
         // The text must be long enough to make the table call DOS within writeText. Text still
         // held back would not meet the failure here, and the expected code would not come.
         return t.writeText(4, std::string(513, 'x'));
       }},
      {"close", CallKind::Close, 0,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); !s) return s;
         // The operation's staysOpen is 0, so a close that DOS refuses must still free the channel
         // and its handle.
         return t.closeChannel(1);
       }},
      {"delete", CallKind::Remove, 0,
       [](ChannelTable& t) { return t.deleteFile("C:\\BBS\\*.DIR"); }},
      {"delete search", CallKind::FindFirst, 0,
       [](ChannelTable& t) { return t.deleteFile("C:\\BBS\\FILES.DIR"); }},
      {"rename", CallKind::Rename, 0,
       [](ChannelTable& t) { return t.renameFile("C:\\BBS\\FILES.DIR", "C:\\BBS\\OLD.DIR"); }},
      {"replace", CallKind::Replace, 0,
       [](ChannelTable& t) { return t.replaceFile("C:\\BBS\\FILES.DIR", "C:\\BBS\\NEW.DIR"); }},
  };
  for (const Operation& operation : operations) {
    for (const CriticalCase& c : kCriticalErrors) {
      SCOPED_TRACE(testing::Message() << operation.what << ": class " << c.extended
                                      << (c.characterDevice ? " (character device)" : ""));
      FakeDos dos;
      dos.addFile("C:\\BBS\\FILES.DIR", "x\r\n");
      ChannelTable table{dos};
      // Set before the operation runs, on the first call of its kind. Number 1 is right each time
      // because the disk is new and has counted no calls.
      dos.failCall(operation.kind, 1, FakeDos::criticalError(c.extended, c.characterDevice));
      EXPECT_EQ(operation.run(table), failWith(c.expected));
      // These are the two channels that the operations use. After the failed write, channel 4 must
      // be open and channel 1 closed.
      for (Channel channel : {1, 4})
        EXPECT_EQ(table.isOpen(channel), channel == operation.staysOpen);
      // staysOpen is a channel number and not a count: 4 for the write still means one open
      // handle.
      EXPECT_EQ(dos.openHandleCount(), operation.staysOpen ? 1u : 0u);
      EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
    }
  }
}

}  // namespace
}  // namespace queldar::channels

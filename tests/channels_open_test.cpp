// Opening channels: the order of the checks, the console, files open on
// other channels, and what the platform's refusals become.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board_paths.h"
#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"

namespace queldar::channels {
namespace {

using fake::CallKind;
using fake::FakeDos;
using platform::DosFailure;

// The tests open this file as "files.dir" from C:\BBS and compare the record's path with this
// string, so it has to be the full upper-case form of that name.
const std::string& kFile = board::kDirectoryPath;

class ChannelOpening : public testing::Test {
 protected:
  ChannelOpening() {
    dos.setCurrentDirectory('C', "BBS");
    dos.addFile(kFile, "entry\r\n");
  }

  // The kinds of the recorded calls in order, failed ones included. Requests for the current
  // directory are left out, so positions in this list are not positions in dos.calls().
  std::vector<CallKind> callKinds() const {
    std::vector<CallKind> kinds;
    for (const fake::Call& call : dos.calls())
      if (call.kind != CallKind::CurrentDirectory) kinds.push_back(call.kind);
    return kinds;
  }

  FakeDos dos;
  // Declared after dos because it is constructed from it: members are built in this order and
  // destroyed in the reverse one.
  ChannelTable table{dos};
};

// Rows that break several rules at once show by their code which check comes first. The order is:
// channel above 255, shared open on old DOS, empty name, bad name, drive or pattern, channel 0,
// channel in use, and last the console's mode.
TEST_F(ChannelOpening, ChecksRunInOrder) {
  // Keeps channel 1 busy for the rows about a channel in use. Its platform open is also the single
  // one that the loop below expects to count.
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Input));
  struct Case {
    const char* what;
    const char* name;
    Channel channel;
    OpenMode mode;
    // True runs the row on DOS 2.10, false on 6.22.
    bool oldDos;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"channel above 255 first", "", 256, OpenMode::SharedInput, true,
       ErrorCode::BadFileNameOrNumber},
      {"channel far above 255", "x.txt", 1000, OpenMode::Input, false,
       ErrorCode::BadFileNameOrNumber},
      {"shared open on old DOS before empty name", "", 0, OpenMode::SharedInput, true,
       ErrorCode::FeatureUnavailable},
      {"shared open on old DOS before channel in use", "x.txt", 1, OpenMode::SharedInput, true,
       ErrorCode::FeatureUnavailable},
      {"shared open on old DOS, console", "CONS:", 10, OpenMode::SharedInput, true,
       ErrorCode::FeatureUnavailable},
      {"empty name before channel in use", "", 1, OpenMode::Input, false,
       ErrorCode::BadFileNameOrNumber},
      {"bad name before channel 0", "abcdefghij.txt", 0, OpenMode::Input, false,
       ErrorCode::BadFileName},
      {"bad name before channel in use", "a.b.c", 1, OpenMode::Output, false,
       ErrorCode::BadFileName},
      {"bad drive before channel in use", "q:x.txt", 1, OpenMode::Input, false,
       ErrorCode::DeviceUnavailable},
      {"pattern before channel in use", "*.dir", 1, OpenMode::Input, false, ErrorCode::BadFileName},
      {"pattern for output", "files.di?", 2, OpenMode::Output, false, ErrorCode::BadFileName},
      {"channel 0", "x.txt", 0, OpenMode::Output, false, ErrorCode::BadFileNameOrNumber},
      {"console on channel 0", "CONS:", 0, OpenMode::Output, false, ErrorCode::BadFileNameOrNumber},
      {"channel in use before same file elsewhere", "files.dir", 1, OpenMode::Output, false,
       ErrorCode::FileAlreadyOpen},
      {"console on a channel in use before its mode", "CONS:", 1, OpenMode::Input, false,
       ErrorCode::FileAlreadyOpen},
      {"console for input", "CONS:", 10, OpenMode::Input, false, ErrorCode::BadFileMode},
      {"console any case for input", "cOnS:", 10, OpenMode::Input, false, ErrorCode::BadFileMode},
      {"console with a tail, shared input", "cons:xyz", 10, OpenMode::SharedInput, false,
       ErrorCode::BadFileMode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for each row, so that an old version does not carry over into the rows after it.
    dos.setVersion(c.oldDos ? 2 : 6, c.oldDos ? 10 : 22);
    const std::size_t callsBefore = dos.calls().size();
    EXPECT_EQ(table.openChannel(c.name, c.channel, c.mode), failWith(c.expected));
    EXPECT_EQ(dos.callCount(CallKind::Open), 1u) << "no platform open for a refused check";
    EXPECT_LE(dos.calls().size() - callsBefore, 1u);  // at most the current directory
    // Channel 1 is meant to stay open, and numbers outside 0 to 255 are not asked about.
    if (c.channel != 1 && c.channel >= 0 && c.channel <= 255) {
      EXPECT_FALSE(table.isOpen(c.channel));
    }
  }
  EXPECT_TRUE(table.isOpen(1));
  // The refused opens on channel 1 have neither replaced its file nor moved its reading position:
  // the first line is still to come.
  EXPECT_EQ(table.readLine(1), "entry");
}

// The same channel is opened three times in a row, which works only because the close frees it
// again.
TEST_F(ChannelOpening, ConsoleOpensForOutputWithoutPlatformCalls) {
  for (const char* name : {"CONS:", "cons:", "Cons:whatever"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(table.openChannel(name, 10, OpenMode::Output));
    const ChannelRecord* record = table.record(10);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->device, ChannelDevice::Console);
    EXPECT_EQ(record->direction, Direction::Output);
    EXPECT_EQ(record->width, 255);
    EXPECT_TRUE(table.closeChannel(10));
    EXPECT_FALSE(table.isOpen(10));
  }
  // Requests for the current directory would be recorded here too, so an empty record also shows
  // that a console name is not turned into a path.
  EXPECT_TRUE(dos.calls().empty());
}

// A shared input is recorded with the same direction as a plain input. The name is stored as the
// full path, which is what the check for a file open on another channel can compare.
TEST_F(ChannelOpening, RecordOfAFreshChannel) {
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::SharedInput));
  ASSERT_TRUE(table.openChannel("new.tmp", 4, OpenMode::Output));
  // Both records are fetched after the second open, so neither pointer has to outlive an open.
  const ChannelRecord* input = table.record(1);
  const ChannelRecord* output = table.record(4);
  ASSERT_TRUE(input && output);
  EXPECT_EQ(input->direction, Direction::Input);
  EXPECT_EQ(input->device, ChannelDevice::DiskFile);
  EXPECT_EQ(input->path, kFile);
  EXPECT_EQ(input->position, 0);
  // Opening reads nothing ahead: the buffer is empty and the end of the file has not been met yet.
  EXPECT_EQ(input->filled, 0);
  EXPECT_FALSE(input->exhausted);
  EXPECT_EQ(output->direction, Direction::Output);
  EXPECT_EQ(output->path, "C:\\BBS\\NEW.TMP");
  // The cut is pending even though this file was just created and is empty. It is made with the
  // first write-out or at the close.
  EXPECT_TRUE(output->truncatePending);
  EXPECT_EQ(output->position, 0);
}

// In the DOS open mode the low bits give the access and the bits above them the sharing. Plain
// input is 0x00, shared input adds deny-none as 0x40, and output asks for write access with 0x01.
TEST_F(ChannelOpening, ModeBytesOfThePlatformOpen) {
  dos.addFile("C:\\BBS\\CONFIG.CFG", "");
  ASSERT_TRUE(table.openChannel("config.cfg", 1, OpenMode::Input));
  ASSERT_TRUE(table.openChannel("files.dir", 2, OpenMode::SharedInput));
  ASSERT_TRUE(table.openChannel("new.tmp", 4, OpenMode::Output));
  std::vector<std::pair<std::string, std::uint8_t>> opens, creates;
  for (const fake::Call& call : dos.calls()) {
    // The first open of NEW.TMP fails because the file is missing. Without this filter it would
    // stand in the list beside the open that succeeds.
    if (call.kind == CallKind::Open && !call.failed) opens.emplace_back(call.path, call.mode);
    if (call.kind == CallKind::Create) creates.emplace_back(call.path, call.mode);
  }
  using Opens = std::vector<std::pair<std::string, std::uint8_t>>;
  EXPECT_EQ(opens,
            (Opens{{"C:\\BBS\\CONFIG.CFG", 0x00}, {kFile, 0x40}, {"C:\\BBS\\NEW.TMP", 0x01}}));
  EXPECT_EQ(creates, (Opens{{"C:\\BBS\\NEW.TMP", 0x00}}));
}

// The handle that the channel keeps comes from the last open and not from the create, so a new
// file is held with the same mode as an existing one.
TEST_F(ChannelOpening, OutputCreatesAMissingFileClosesItAndOpensItAgain) {
  ASSERT_TRUE(table.openChannel("new.tmp", 4, OpenMode::Output));
  EXPECT_EQ(callKinds(),
            (std::vector{CallKind::Open, CallKind::Create, CallKind::Close, CallKind::Open}));
  // Index 0 is the request for the current directory. The failed open is therefore at 1, the
  // create at 2, the close at 3 and the second open at 4.
  EXPECT_TRUE(dos.calls()[1].failed);
  EXPECT_EQ(dos.calls()[4].path, "C:\\BBS\\NEW.TMP");
  EXPECT_TRUE(dos.exists("C:\\BBS\\NEW.TMP"));
  // One handle is left, so the one that the create returned has been given back.
  EXPECT_EQ(dos.openHandleCount(), 1u);
}

// Two channels may share a file only while both read it. An output on either side refuses the
// second open, whichever of the two came first.
TEST_F(ChannelOpening, SameFileOnAnotherChannel) {
  struct Case {
    OpenMode held;
    OpenMode asked;
    bool refused;
  };
  const Case cases[] = {
      {OpenMode::Output, OpenMode::Output, true},
      {OpenMode::Output, OpenMode::Input, true},
      {OpenMode::Output, OpenMode::SharedInput, true},
      {OpenMode::Input, OpenMode::Output, true},
      {OpenMode::SharedInput, OpenMode::Output, true},
      {OpenMode::Input, OpenMode::Input, false},
      {OpenMode::Input, OpenMode::SharedInput, false},
      {OpenMode::SharedInput, OpenMode::Input, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "held " << static_cast<int>(c.held) << " asked " << static_cast<int>(c.asked));
    // A new platform and table for each row, so that the channels held by one row cannot refuse
    // the next.
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.setCurrentDirectory('C', "BBS");
    caseDos.addFile(kFile, "x\r\n");
    ASSERT_TRUE(caseTable.openChannel("files.dir", 1, c.held));
    // Counted after the first open, which for an output takes two platform opens when the file is
    // missing and one here, where it exists.
    const std::size_t opensBefore = caseDos.callCount(CallKind::Open);
    // Another spelling of the same full path.
    auto opened = caseTable.openChannel("\\bbs\\.\\files.dir", 4, c.asked);
    if (c.refused) {
      EXPECT_EQ(opened, failWith(ErrorCode::FileAlreadyOpen));
      // The table finds the clash by comparing full paths among its own channels, so the platform
      // is not asked. Both "files.dir" and "\bbs\.\files.dir" become C:\BBS\FILES.DIR.
      EXPECT_EQ(caseDos.callCount(CallKind::Open), opensBefore);
      EXPECT_FALSE(caseTable.isOpen(4));
    } else {
      EXPECT_TRUE(opened);
      EXPECT_TRUE(caseTable.isOpen(4));
    }
    EXPECT_TRUE(caseTable.isOpen(1));
  }
}

// The other program holds the file for writing but denies nothing to others. The plain input's
// mode 0x00 still clashes with that, while the deny-none mode of the shared input goes through.
TEST_F(ChannelOpening, SharedInputLetsAnotherProgramWriteMeanwhile) {
  ASSERT_TRUE(dos.openElsewhere(kFile, platform::DenyNoneSharing | platform::WriteAccess));
  EXPECT_EQ(table.openChannel("files.dir", 1, OpenMode::Input),
            failWith(ErrorCode::PermissionDenied));
  EXPECT_TRUE(table.openChannel("files.dir", 1, OpenMode::SharedInput));
  EXPECT_EQ(table.readLine(1), "entry");
}

// The refusal comes from the version check before any platform open, so the same channel can be
// opened for plain input right away. Output keeps working on 2.10 as well.
TEST_F(ChannelOpening, OldDosRefusesOnlyTheSharedOpen) {
  dos.setVersion(2, 10);
  EXPECT_EQ(table.openChannel("files.dir", 1, OpenMode::SharedInput),
            failWith(ErrorCode::FeatureUnavailable));
  EXPECT_EQ(dos.callCount(CallKind::Open), 0u);
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Input));
  EXPECT_EQ(table.readLine(1), "entry");
  ASSERT_TRUE(table.openChannel("new.tmp", 4, OpenMode::Output));
}

// These refusals come from the state of the files and directories, not from failures ordered with
// failCall, so the whole way from a condition to its code is covered.
TEST_F(ChannelOpening, FileConditionsBecomeCodes) {
  dos.addFile("C:\\BBS\\RO.TXT", "keep", platform::ReadOnlyAttribute);
  dos.addDirectory("C:\\BBS\\SUB");
  dos.addFile("C:\\BBS\\LOCKED.TXT", "l");
  // Locked and shared files both end as PermissionDenied, while a read-only file or a directory
  // ends as PathFileAccessError.
  dos.holdElsewhere("C:\\BBS\\LOCKED.TXT", platform::LockViolation);
  dos.addFile("C:\\BBS\\SHARED.TXT", "s");
  dos.holdElsewhere("C:\\BBS\\SHARED.TXT", platform::SharingViolation);
  struct Case {
    const char* name;
    OpenMode mode;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"missing.txt", OpenMode::Input, ErrorCode::FileNotFound},
      {"missing.txt", OpenMode::SharedInput, ErrorCode::FileNotFound},
      {"nodir\\x.txt", OpenMode::Input, ErrorCode::PathNotFound},
      {"nodir\\x.txt", OpenMode::SharedInput, ErrorCode::PathNotFound},
      {"nodir\\x.txt", OpenMode::Output, ErrorCode::PathNotFound},
      {"ro.txt", OpenMode::Output, ErrorCode::PathFileAccessError},
      {"sub", OpenMode::Input, ErrorCode::PathFileAccessError},
      {"sub", OpenMode::Output, ErrorCode::PathFileAccessError},
      {"locked.txt", OpenMode::Input, ErrorCode::PermissionDenied},
      {"shared.txt", OpenMode::SharedInput, ErrorCode::PermissionDenied},
      {"shared.txt", OpenMode::Output, ErrorCode::PermissionDenied},
  };
  // All rows use channel 4, which works only because a refused open leaves the channel free.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " mode " << static_cast<int>(c.mode));
    EXPECT_EQ(table.openChannel(c.name, 4, c.mode), failWith(c.expected));
    EXPECT_FALSE(table.isOpen(4));
  }
  // A refused output open must not have emptied the file.
  EXPECT_EQ(dos.contents("C:\\BBS\\RO.TXT"), "keep");
  // Only output creates a missing file; the two input modes must not leave one behind.
  EXPECT_FALSE(dos.exists("C:\\BBS\\MISSING.TXT"));
  EXPECT_EQ(dos.openHandleCount(), 0u);
  // The attribute stops writing only, so the same file opens for input.
  ASSERT_TRUE(table.openChannel("ro.txt", 4, OpenMode::Input));
}

// The file exists, so output fails at its first open, without a create in between. All three modes
// report the lack of handles with the same code.
TEST_F(ChannelOpening, NoFreeHandleIs67) {
  dos.setHandleLimit(0);
  for (OpenMode mode : {OpenMode::Input, OpenMode::SharedInput, OpenMode::Output}) {
    SCOPED_TRACE(static_cast<int>(mode));
    EXPECT_EQ(table.openChannel("files.dir", 1, mode), failWith(ErrorCode::TooManyFiles));
    EXPECT_FALSE(table.isOpen(1));
  }
}

struct RefusalCase {
  const char* what;
  CallKind kind;  // the call that is refused
  // The code that the call answers, followed by the extended error. The second value matters where
  // the first is the same: AccessDenied with LockViolation becomes PermissionDenied, AccessDenied
  // twice becomes PathFileAccessError.
  DosFailure failure;
  bool oldDos;
  ErrorCode expected;
};

// The direction matters as well as the failure: the refusal named other becomes FileNotFound for
// an input and TooManyFiles for an output.
TEST_F(ChannelOpening, RefusalsOfOpenAndCreate) {
  const DosFailure other{platform::InvalidFunction, platform::InvalidFunction};
  const DosFailure denied{platform::AccessDenied, platform::AccessDenied};
  // Has the same first code as denied. Only the extended value tells a create that cannot make its
  // directory entry from one that is not allowed, and the two get different codes. On DOS 2.10 a
  // plain denial of the create is answered as TooManyFiles too.
  const DosFailure noEntry{platform::AccessDenied, platform::CannotMakeEntry};
  const RefusalCase inputCases[] = {
      {"other refusal", CallKind::Open, other, false, ErrorCode::FileNotFound},
      {"too many files",
       CallKind::Open,
       {platform::TooManyOpenFiles, 4},
       false,
       ErrorCode::TooManyFiles},
      {"denied", CallKind::Open, denied, false, ErrorCode::PathFileAccessError},
      {"lock",
       CallKind::Open,
       {platform::AccessDenied, platform::LockViolation},
       false,
       ErrorCode::PermissionDenied},
      {"critical, not ready", CallKind::Open, FakeDos::criticalError(platform::DriveNotReady),
       false, ErrorCode::DiskNotReady},
  };
  for (const RefusalCase& c : inputCases) {
    for (OpenMode mode : {OpenMode::Input, OpenMode::SharedInput}) {
      SCOPED_TRACE(testing::Message() << c.what << " mode " << static_cast<int>(mode));
      // The count in failCall starts with this platform, so 1 means the open of this very row.
      FakeDos caseDos;
      ChannelTable caseTable{caseDos};
      caseDos.addFile(kFile, "x");
      caseDos.failCall(c.kind, 1, c.failure);
      // The full path is passed here, so no current directory has to be set.
      EXPECT_EQ(caseTable.openChannel(kFile, 1, mode), failWith(c.expected));
      EXPECT_FALSE(caseTable.isOpen(1));
      EXPECT_EQ(caseDos.openHandleCount(), 0u);
    }
  }

  // Output on a missing file: the open answers "not found", then the create.
  const RefusalCase outputCases[] = {
      {"existing file, other refusal", CallKind::Open, other, false, ErrorCode::TooManyFiles},
      {"existing file, denied", CallKind::Open, denied, false, ErrorCode::PathFileAccessError},
      {"existing file, sharing",
       CallKind::Open,
       {platform::AccessDenied, platform::SharingViolation},
       false,
       ErrorCode::PermissionDenied},
      {"create denied", CallKind::Create, denied, false, ErrorCode::PathFileAccessError},
      {"create denied, no entry", CallKind::Create, noEntry, false, ErrorCode::TooManyFiles},
      {"create denied on old DOS", CallKind::Create, denied, true, ErrorCode::TooManyFiles},
      {"create, other refusal", CallKind::Create, other, false, ErrorCode::TooManyFiles},
      {"create, path not found",
       CallKind::Create,
       {platform::PathNotFound, 3},
       false,
       ErrorCode::TooManyFiles},
      {"create, critical", CallKind::Create, FakeDos::criticalError(platform::WriteProtected),
       false, ErrorCode::PermissionDenied},
      {"open after create, critical", CallKind::Open, FakeDos::criticalError(platform::UnknownUnit),
       false, ErrorCode::DeviceUnavailable},
  };
  for (const RefusalCase& c : outputCases) {
    SCOPED_TRACE(c.what);
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    // The row's text steers the setup: a text that starts with "existing" puts the file on the
    // disk first. Rewording a row can therefore change what it tests.
    const bool existing = std::string_view{c.what}.starts_with("existing");
    // The directory has to be there even when the file is missing. Otherwise the first open would
    // answer that the path was not found, and the create would not be reached.
    caseDos.addDirectory("C:\\BBS");
    if (existing) caseDos.addFile(kFile, "old");
    if (c.oldDos) caseDos.setVersion(2, 10);
    // The reopen after the create is the second open.
    caseDos.failCall(c.kind, c.kind == CallKind::Open && !existing ? 2 : 1, c.failure);
    EXPECT_EQ(caseTable.openChannel(kFile, 4, OpenMode::Output), failWith(c.expected));
    EXPECT_FALSE(caseTable.isOpen(4));
    EXPECT_EQ(caseDos.openHandleCount(), 0u);
    // A refused output open leaves the old bytes alone, since the cut waits for a write-out or a
    // close.
    if (existing) {
      EXPECT_EQ(caseDos.contents(kFile), "old");
    }
  }
}

TEST_F(ChannelOpening, CriticalErrorClosingAJustCreatedFile) {
  // The first close is the one between the create and the second open, so this fails in the middle
  // of openChannel. The channel stays free and no handle is left over.
  dos.failCall(CallKind::Close, 1, FakeDos::criticalError(platform::WriteFault));
  EXPECT_EQ(table.openChannel("new.tmp", 4, OpenMode::Output), failWith(ErrorCode::DeviceFault));
  EXPECT_FALSE(table.isOpen(4));
  EXPECT_EQ(dos.openHandleCount(), 0u) << "the created file's handle stays open";
}

// An existing file is opened without a create, which would have emptied it at once. The old bytes
// last until the cut, and a close with nothing written still makes that cut.
TEST_F(ChannelOpening, OutputOnAnExistingFileKeepsItsBytesUntilTheFirstWriteOut) {
  dos.addFile("C:\\BBS\\OLD.TXT", "old bytes");
  ASSERT_TRUE(table.openChannel("old.txt", 4, OpenMode::Output));
  EXPECT_EQ(dos.contents("C:\\BBS\\OLD.TXT"), "old bytes");
  EXPECT_EQ(dos.callCount(CallKind::Create), 0u);
  ASSERT_TRUE(table.closeChannel(4));
  EXPECT_TRUE(dos.exists("C:\\BBS\\OLD.TXT"));
  EXPECT_EQ(dos.contents("C:\\BBS\\OLD.TXT"), "");
}

// Closing is harmless on any number that is not open, so callers need not ask first. The platform
// is not called for it.
TEST_F(ChannelOpening, ClosingAChannelThatIsNotOpenDoesNothing) {
  EXPECT_TRUE(table.closeChannel(1));
  EXPECT_TRUE(table.closeChannel(255));
  EXPECT_TRUE(table.closeAllChannels());
  EXPECT_TRUE(dos.calls().empty());
}

TEST_F(ChannelOpening, ClosedNumbersCanBeOpenedAgain) {
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Input));
  ASSERT_TRUE(table.closeChannel(1));
  EXPECT_EQ(dos.openHandleCount(), 0u);
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Output));
  // Nothing was written, but this close makes the pending cut, so the next open finds an empty
  // file.
  ASSERT_TRUE(table.closeChannel(1));
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::SharedInput));
  EXPECT_EQ(table.atEnd(1), true);  // the output open emptied it
}

}  // namespace
}  // namespace queldar::channels

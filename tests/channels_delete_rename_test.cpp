// Deleting and renaming files by name, and what device errors become in
// every kind of channel operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "channels/ChannelTable.h"
#include "fake/FakeDos.h"

namespace queldar::channels {
namespace {

using fake::CallKind;
using fake::FakeDos;
using platform::DosFailure;

class DeleteAndRename : public testing::Test {
 protected:
  DeleteAndRename() {
    dos.setCurrentDirectory('C', "BBS");
    dos.addDrive('D');
    dos.addFile("C:\\BBS\\FILES.DIR", "directory");
    dos.addFile("C:\\BBS\\QVD$$$$$.$$0", "new directory");
  }
  FakeDos dos;
  ChannelTable table{dos};
};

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
  const Case cases[] = {
      {"missing.txt", ErrorCode::FileNotFound},   {"nodir\\x.txt", ErrorCode::FileNotFound},
      {"*.xyz", ErrorCode::FileNotFound},         {"hidden.txt", ErrorCode::FileNotFound},
      {"system.txt", ErrorCode::FileNotFound},    {"sub", ErrorCode::FileNotFound},
      {"ro.txt", ErrorCode::PathFileAccessError}, {"abcdefghij.txt", ErrorCode::BadFileName},
      {"..\\..\\x", ErrorCode::BadFileName},      {"q:x.txt", ErrorCode::DeviceUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.deleteFile(c.name), failWith(c.expected));
  }
  for (const char* kept : {"C:\\BBS\\RO.TXT", "C:\\BBS\\HIDDEN.TXT", "C:\\BBS\\SYSTEM.TXT",
                           "C:\\BBS\\SUB", "C:\\BBS\\FILES.DIR"})
    EXPECT_TRUE(dos.exists(kept)) << kept;
}

TEST_F(DeleteAndRename, DeleteOfAFileOpenOnAChannel) {
  for (OpenMode mode : {OpenMode::Input, OpenMode::SharedInput, OpenMode::Output}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ASSERT_TRUE(table.openChannel("files.dir", 1, mode));
    EXPECT_EQ(table.deleteFile("files.dir"), failWith(ErrorCode::FileAlreadyOpen));
    EXPECT_EQ(dos.callCount(CallKind::Remove), 0u);
    ASSERT_TRUE(table.closeChannel(1));
    EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
  }
}

TEST_F(DeleteAndRename, DeleteWithAPatternTakesEveryMatchInTurn) {
  dos.addFile("C:\\BBS\\A.BAK", "");
  dos.addFile("C:\\BBS\\B.BAK", "");
  dos.addFile("C:\\BBS\\C.BAK", "", platform::HiddenAttribute);
  dos.addFile("C:\\BBS\\D.BAX", "");
  dos.addFile("C:\\BBS\\OLD\\E.BAK", "");
  ASSERT_TRUE(table.deleteFile("*.bak"));
  EXPECT_EQ(dos.files(),
            (std::vector<std::string>{"C:\\BBS\\C.BAK", "C:\\BBS\\D.BAX", "C:\\BBS\\FILES.DIR",
                                      "C:\\BBS\\OLD\\E.BAK", "C:\\BBS\\QVD$$$$$.$$0"}));
  ASSERT_TRUE(table.deleteFile("old\\?.bak"));
  EXPECT_FALSE(dos.exists("C:\\BBS\\OLD\\E.BAK"));
}

TEST_F(DeleteAndRename, DeleteWithAPatternStopsAtTheFirstRefusal) {
  dos.addFile("C:\\BBS\\A.BAK", "");
  dos.addFile("C:\\BBS\\B.BAK", "", platform::ReadOnlyAttribute);
  dos.addFile("C:\\BBS\\C.BAK", "");
  EXPECT_EQ(table.deleteFile("?.BAK"), failWith(ErrorCode::PathFileAccessError));
  EXPECT_FALSE(dos.exists("C:\\BBS\\A.BAK"));  // deleted before the refusal
  EXPECT_TRUE(dos.exists("C:\\BBS\\B.BAK"));
  EXPECT_TRUE(dos.exists("C:\\BBS\\C.BAK"));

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
  EXPECT_TRUE(table.renameFile("qvd$$$$$.$$0", "new.dir"));
  EXPECT_EQ(dos.contents("C:\\BBS\\NEW.DIR"), "new directory");
}

// ---- Device errors ----

struct CriticalCase {
  std::uint16_t extended;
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
  std::function<Status(ChannelTable&)> run;
};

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
         if (!line) return std::unexpected(line.error());
         return {};
       }},
      {"write", CallKind::Write, 4,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\NEW.TMP", 4, OpenMode::Output); !s) return s;
         return t.writeText(4, std::string(513, 'x'));
       }},
      {"close", CallKind::Close, 0,
       [](ChannelTable& t) -> Status {
         if (auto s = t.openChannel("C:\\BBS\\FILES.DIR", 1, OpenMode::Input); !s) return s;
         return t.closeChannel(1);
       }},
      {"delete", CallKind::Remove, 0,
       [](ChannelTable& t) { return t.deleteFile("C:\\BBS\\*.DIR"); }},
      {"delete search", CallKind::FindFirst, 0,
       [](ChannelTable& t) { return t.deleteFile("C:\\BBS\\FILES.DIR"); }},
      {"rename", CallKind::Rename, 0,
       [](ChannelTable& t) { return t.renameFile("C:\\BBS\\FILES.DIR", "C:\\BBS\\OLD.DIR"); }},
  };
  for (const Operation& operation : operations) {
    for (const CriticalCase& c : kCriticalErrors) {
      SCOPED_TRACE(testing::Message() << operation.what << ": class " << c.extended
                                      << (c.characterDevice ? " (character device)" : ""));
      FakeDos dos;
      dos.addFile("C:\\BBS\\FILES.DIR", "x\r\n");
      ChannelTable table{dos};
      dos.failCall(operation.kind, 1, FakeDos::criticalError(c.extended, c.characterDevice));
      EXPECT_EQ(operation.run(table), failWith(c.expected));
      for (Channel channel : {1, 4})
        EXPECT_EQ(table.isOpen(channel), channel == operation.staysOpen);
      EXPECT_EQ(dos.openHandleCount(), operation.staysOpen ? 1u : 0u);
      EXPECT_TRUE(dos.exists("C:\\BBS\\FILES.DIR"));
    }
  }
}

}  // namespace
}  // namespace queldar::channels

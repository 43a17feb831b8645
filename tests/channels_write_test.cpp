// Writing channels: 512-byte blocks, the deferred cut of an output file, a
// full disk, write and close errors, and the unbuffered console.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <span>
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

// openTemp() opens the short name from C:\BBS, and the tests look at the file through this string,
// so it has to be the full path of that name.
const std::string& kTemp = board::kTempPath;

// A platform call after the channel was opened, in a form that compares
// easily: "W512" is a write of 512 bytes, "W0" a cut, "C" a close.
std::vector<std::string> callsAfter(const FakeDos& dos, std::size_t mark) {
  std::vector<std::string> out;
  for (std::size_t i = mark; i < dos.calls().size(); ++i) {
    const fake::Call& call = dos.calls()[i];
    switch (call.kind) {
      case CallKind::Write: out.push_back("W" + std::to_string(call.bytes)); break;
      case CallKind::Close: out.push_back("C"); break;
      case CallKind::Seek: out.push_back("S"); break;
      // Any other kind becomes "?", so an unexpected call, such as another open, makes the
      // comparison fail instead of going unnoticed.
      default: out.push_back("?"); break;
    }
  }
  return out;
}

using Calls = std::vector<std::string>;

class ChannelWriting : public testing::Test {
 protected:
  ChannelWriting() { dos.setCurrentDirectory('C', "BBS"); }

  // Opens the temporary file for output on channel 4 and marks the call
  // record, so callsAfter() shows only what writing did.
  void openTemp() {
    // A failing ASSERT leaves only this helper. The test body would go on, with mark still at its
    // earlier value.
    ASSERT_TRUE(table.openChannel("qvd$$$$$.$$0", 4, OpenMode::Output));
    mark = dos.calls().size();
  }
  // The calls since openTemp(), growing as the test goes on: it does not start afresh after each
  // check.
  Calls calls() const { return callsAfter(dos, mark); }

  FakeDos dos;
  ChannelTable table{dos};
  std::size_t mark = 0;
};

// A full buffer is not written out until one more byte arrives. The cut comes just before the
// first block, so the old contents survive until then.
TEST_F(ChannelWriting, BytesReachTheFileInBlocksOf512) {
  dos.addFile(kTemp, "old contents that must go");
  openTemp();
  const std::string first(512, 'a');
  ASSERT_TRUE(table.writeText(4, first));
  EXPECT_EQ(calls(), Calls{}) << "512 bytes fit into the buffer";
  EXPECT_EQ(dos.contents(kTemp), "old contents that must go");

  // The 513th byte finds the buffer full. The cut and the 512 held bytes go out, and "b" is the
  // first byte of the next block.
  ASSERT_TRUE(table.writeText(4, "b"));
  EXPECT_EQ(calls(), (Calls{"W0", "W512"}));
  EXPECT_EQ(dos.contents(kTemp), first);

  ASSERT_TRUE(table.writeLine(4, "cd"));
  EXPECT_EQ(calls(), (Calls{"W0", "W512"}));
  ASSERT_TRUE(table.closeChannel(4));
  // "b", "cd" and the line end are the 5 bytes held at the close, which writes them before it
  // gives up the handle.
  EXPECT_EQ(calls(), (Calls{"W0", "W512", "W5", "C"}));
  EXPECT_EQ(dos.contents(kTemp), first + "bcd\r\n");
  EXPECT_FALSE(table.isOpen(4));
}

TEST_F(ChannelWriting, ShortLinesWriteOutAtThe513thByte) {
  openTemp();
  const std::string line(8, 'x');  // 10 bytes with its line end
  // 51 lines of 10 bytes make 510, two short of a full buffer.
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(table.writeLine(4, line));
  ASSERT_TRUE(table.writeText(4, "12"));  // bytes 511 and 512
  EXPECT_EQ(calls(), Calls{});
  ASSERT_TRUE(table.writeText(4, "3"));
  EXPECT_EQ(calls(), (Calls{"W0", "W512"}));
  // 1 byte held, then 520: the 1025th byte written meets a full buffer.
  for (int i = 0; i < 51; ++i) ASSERT_TRUE(table.writeLine(4, line));
  EXPECT_EQ(calls(), (Calls{"W0", "W512"}));
  // The 51 lines before this one brought the held bytes from 1 to 511. This line's first byte
  // fills the buffer, the second forces it out, and 9 bytes stay for the close.
  ASSERT_TRUE(table.writeLine(4, line));
  EXPECT_EQ(calls(), (Calls{"W0", "W512", "W512"}));
  ASSERT_TRUE(table.closeChannel(4));
  EXPECT_EQ(calls(), (Calls{"W0", "W512", "W512", "W9", "C"}));
  // 513 bytes from the first part and 52 lines of 10 from the second.
  EXPECT_EQ(dos.contents(kTemp).size(), 1033u);
}

// A write first fills the buffer. If bytes are left over, the buffer goes out, and a rest of 512
// or more follows in one write of its own, while a smaller rest is held. With 100 held, 1000 more
// leave a rest of 588, written directly; 923 more leave 511, which wait for the close.
TEST_F(ChannelWriting, RemaindersOf512OrMoreGoStraightToTheFile) {
  struct Case {
    std::size_t held;     // bytes written before
    std::size_t written;  // bytes of the write under test
    Calls duringWrite;
    Calls atClose;
    // Written by writeLine: its last two bytes are the line end.
    bool line = false;
  };
  // The rows written as a line show that text and line end count as one write. With 512 held, a
  // line of 510 characters has 512 bytes and goes straight to the file, though its text alone
  // would have been held.
  const Case cases[] = {
      {0, 600, {"W0", "W512"}, {"W88", "C"}},
      {0, 1024, {"W0", "W512", "W512"}, {"C"}},
      {0, 1100, {"W0", "W512", "W588"}, {"C"}},
      {100, 1000, {"W0", "W512", "W588"}, {"C"}},
      {100, 923, {"W0", "W512"}, {"W511", "C"}},
      {0, 5000, {"W0", "W512", "W4488"}, {"C"}},
      {512, 512, {"W0", "W512", "W512"}, {"C"}, true},
      {512, 511, {"W0", "W512"}, {"W511", "C"}, true},
      {512, 600, {"W0", "W512", "W600"}, {"C"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.held << " held, " << c.written << " written" << (c.line ? " as a line" : ""));
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addDirectory("C:\\BBS");
    ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
    std::string expected;
    // The pattern repeats after 23 bytes, which does not divide 512, so a block written twice or
    // in the wrong place changes the contents.
    for (std::size_t i = 0; i < c.held + c.written; ++i)
      expected += static_cast<char>('A' + i % 23);
    // The last two bytes become the line end, so expected is exactly what the file has to hold.
    if (c.line) expected.replace(expected.size() - kLineEnd.size(), kLineEnd.size(), kLineEnd);
    ASSERT_TRUE(caseTable.writeText(4, std::string_view{expected}.substr(0, c.held)));
    // Marked after the held bytes are in the buffer. They are at most 512, so they have caused no
    // write, and the cut belongs to the write under test.
    std::size_t mark = caseDos.calls().size();
    const std::string_view under = std::string_view{expected}.substr(c.held);
    // writeLine adds the line end itself, so it is taken off the text here.
    if (c.line)
      ASSERT_TRUE(caseTable.writeLine(4, under.substr(0, under.size() - kLineEnd.size())));
    else
      ASSERT_TRUE(caseTable.writeText(4, under));
    EXPECT_EQ(callsAfter(caseDos, mark), c.duringWrite);
    mark = caseDos.calls().size();
    ASSERT_TRUE(caseTable.closeChannel(4));
    EXPECT_EQ(callsAfter(caseDos, mark), c.atClose);
    EXPECT_EQ(caseDos.contents(kTemp), expected);
  }
}

TEST_F(ChannelWriting, LinesAndBytesAreWrittenUnchanged) {
  openTemp();
  // The length of 5 keeps the zero byte in the string. Byte 0x1A, which ends text files under DOS,
  // must not end anything here, and the lone "\n\r" must not be turned into a line end.
  const std::string all = std::string("\x1A\x00\x08\x81\xFF", 5) + "\n\r";
  ASSERT_TRUE(table.writeText(4, all));
  ASSERT_TRUE(table.writeLine(4, ""));
  ASSERT_TRUE(table.writeText(4, "part "));
  ASSERT_TRUE(table.writeLine(4, "end"));
  // Closing adds neither a line end nor an end mark after text that was left open.
  ASSERT_TRUE(table.writeText(4, "open"));
  ASSERT_TRUE(table.closeChannel(4));
  EXPECT_EQ(dos.contents(kTemp), all + "\r\npart end\r\nopen");
}

TEST_F(ChannelWriting, ALongLineReadBackIsWrittenWhole) {
  // Longer than 255 characters, so a limit of that size in reading or in writing would show as a
  // length other than 302.
  const std::string line(300, 'L');
  dos.addFile("C:\\BBS\\FILES.DIR", line + "\r\n");
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Input));
  openTemp();
  auto read = table.readLine(1);
  ASSERT_EQ(read, line);
  ASSERT_TRUE(table.writeLine(4, *read));
  ASSERT_TRUE(table.closeAllChannels());
  EXPECT_EQ(dos.contents(kTemp).size(), 302u);
  EXPECT_EQ(dos.contents(kTemp), line + "\r\n");
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

// Without a write the cut is still due, and the close makes it before giving the handle back.
TEST_F(ChannelWriting, OutputOnAnExistingFileClosedUnwrittenLeavesItEmpty) {
  dos.addFile(kTemp, "stale");
  openTemp();
  ASSERT_TRUE(table.closeChannel(4));
  EXPECT_EQ(calls(), (Calls{"W0", "C"}));
  EXPECT_EQ(dos.contents(kTemp), "");
}

TEST_F(ChannelWriting, FileLengthWritesOutFirst) {
  dos.addFile(kTemp, "stale bytes");
  openTemp();
  // The length is asked of the file, so the held bytes have to go out first, and the pending cut
  // with them. That is why the 11 stale bytes already count as 0.
  EXPECT_EQ(table.fileLength(4), 0);
  ASSERT_TRUE(table.writeText(4, "12345"));
  EXPECT_EQ(table.fileLength(4), 5);
  // Writing goes on behind the bytes that the length query wrote out: 5 bytes, then 3 and a line
  // end, make 10.
  ASSERT_TRUE(table.writeLine(4, "678"));
  EXPECT_EQ(table.fileLength(4), 10);
  ASSERT_TRUE(table.closeChannel(4));
  EXPECT_EQ(dos.contents(kTemp), "12345678\r\n");
}

TEST_F(ChannelWriting, DiskFullDuringAWriteOut) {
  // The full buffer of 512 bytes will not fit. The write stops after 300, which is exactly three
  // lines.
  dos.setCapacity('C', 300);
  openTemp();
  const std::string line(98, 'd');  // 100 bytes with its line end
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(table.writeLine(4, line));
  ASSERT_TRUE(table.writeText(4, "twelve bytes"));  // up to byte 512: still buffered
  // The byte that meets the full buffer gets the error for the whole block. The lines before it
  // were accepted and are partly lost.
  EXPECT_EQ(table.writeText(4, "c"), failWith(ErrorCode::DiskFull));
  // A full disk closes the channel on the spot, unlike the write errors tested further down, which
  // leave it open.
  EXPECT_FALSE(table.isOpen(4));
  EXPECT_EQ(dos.openHandleCount(), 0u);
  EXPECT_EQ(dos.contents(kTemp), line + "\r\n" + line + "\r\n" + line + "\r\n");

  const std::size_t callsAfterFull = dos.calls().size();
  // The buffer went with the channel, so a later close neither tries the lost bytes again nor
  // reports the error a second time.
  EXPECT_TRUE(table.closeChannel(4));
  EXPECT_TRUE(table.closeAllChannels());
  EXPECT_EQ(dos.calls().size(), callsAfterFull);
  EXPECT_EQ(table.writeText(4, "x"), failWith(ErrorCode::BadFileNameOrNumber));
  // The number is free for another open.
  EXPECT_TRUE(table.openChannel("other.tmp", 4, OpenMode::Output));
}

TEST_F(ChannelWriting, DiskFullAtCloseAndInADirectWrite) {
  {
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addDirectory("C:\\BBS");
    caseDos.setCapacity('C', 5);
    ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
    ASSERT_TRUE(caseTable.writeLine(4, "12345678"));
    // The line is 10 bytes and 5 of them fit. The close reports the loss and still frees the
    // channel and its handle.
    EXPECT_EQ(caseTable.closeChannel(4), failWith(ErrorCode::DiskFull));
    EXPECT_FALSE(caseTable.isOpen(4));
    EXPECT_EQ(caseDos.openHandleCount(), 0u);
    EXPECT_EQ(caseDos.contents(kTemp), "12345");
  }
  {
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addDirectory("C:\\BBS");
    caseDos.setCapacity('C', 3);
    ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
    ASSERT_TRUE(caseTable.writeText(4, "12345"));
    // Asking for the length writes out as well, so it too can meet a full disk and close the
    // channel.
    EXPECT_EQ(caseTable.fileLength(4), failWith(ErrorCode::DiskFull));
    EXPECT_FALSE(caseTable.isOpen(4));
    EXPECT_EQ(caseDos.contents(kTemp), "123");
  }
  {
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addDirectory("C:\\BBS");
    ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
    caseDos.shortWrite(3, 100);  // the cut, the block, then the direct write
    EXPECT_EQ(caseTable.writeText(4, std::string(2000, 'z')), failWith(ErrorCode::DiskFull));
    EXPECT_FALSE(caseTable.isOpen(4));
    // The first 512 bytes went through the buffer. Of the remaining 1488, written directly, 100
    // were taken before the write came up short.
    EXPECT_EQ(caseDos.contents(kTemp), std::string(612, 'z'));
  }
  {
    FakeDos caseDos;
    ChannelTable caseTable{caseDos};
    caseDos.addDirectory("C:\\BBS");
    // No current directory is set for this platform, so the file lands in the root as C:\A.TMP.
    ASSERT_TRUE(caseTable.openChannel("a.tmp", 1, OpenMode::Output));
    ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
    ASSERT_TRUE(caseTable.writeText(1, "first"));
    ASSERT_TRUE(caseTable.writeText(4, "second"));
    // Lowered only after both texts are in their buffers: 5 and 6 bytes are waiting for room for
    // 8.
    caseDos.setCapacity('C', 8);
    EXPECT_EQ(caseTable.closeAllChannels(), failWith(ErrorCode::DiskFull));
    EXPECT_FALSE(caseTable.isOpen(1));
    EXPECT_FALSE(caseTable.isOpen(4));
    EXPECT_EQ(caseDos.openHandleCount(), 0u);
    // Both were written out, in whichever order, until the disk was full.
    const std::string a = caseDos.contents("C:\\A.TMP");
    const std::string b = caseDos.contents(kTemp);
    // The second channel is closed although the first may already have failed, and the two
    // together use up the disk.
    EXPECT_EQ(a.size() + b.size(), 8u);
    EXPECT_TRUE(std::string("first").starts_with(a) && std::string("second").starts_with(b));
  }
}

struct WriteFailureCase {
  DosFailure failure;
  ErrorCode expected;
};

// The first three rows share the code AccessDenied and are told apart by the extended error.
// Sharing and lock violations become PermissionDenied, a plain denial becomes PathFileAccessError.
const WriteFailureCase kWriteFailures[] = {
    {{platform::AccessDenied, platform::SharingViolation}, ErrorCode::PermissionDenied},
    {{platform::AccessDenied, platform::LockViolation}, ErrorCode::PermissionDenied},
    {{platform::AccessDenied, platform::AccessDenied}, ErrorCode::PathFileAccessError},
    {{platform::InvalidHandle, platform::InvalidHandle}, ErrorCode::PathFileAccessError},
    {FakeDos::criticalError(platform::WriteProtected), ErrorCode::PermissionDenied},
    {FakeDos::criticalError(platform::WriteFault), ErrorCode::DeviceFault},
};

// A write that fails with an error keeps the channel and its handle, whichever of the two writes
// it was. A full disk is the case that closes the channel.
TEST_F(ChannelWriting, WriteErrorsLeaveTheChannelOpen) {
  // The first write of a write-out is the cut, the second the block.
  for (std::size_t failing : {1u, 2u}) {
    for (const WriteFailureCase& c : kWriteFailures) {
      SCOPED_TRACE(testing::Message() << "write " << failing << ", code " << c.failure.code
                                      << " extended " << c.failure.extended);
      FakeDos caseDos;
      ChannelTable caseTable{caseDos};
      caseDos.addDirectory("C:\\BBS");
      ASSERT_TRUE(caseTable.openChannel(kTemp, 4, OpenMode::Output));
      caseDos.failCall(CallKind::Write, failing, c.failure);
      // 513 bytes are the smallest text that forces a write-out from an empty buffer.
      EXPECT_EQ(caseTable.writeText(4, std::string(513, 'w')), failWith(c.expected));
      EXPECT_TRUE(caseTable.isOpen(4));
      EXPECT_EQ(caseDos.openHandleCount(), 1u);
    }
  }
}

// The cut stays pending until it has succeeded. If the failed attempt counted as done, the close
// would write 512 new bytes over the start of the file and leave 1488 old ones behind them.
TEST_F(ChannelWriting, AFailedCutIsMadeAtTheNextWriteOut) {
  dos.addFile(kTemp, std::string(2000, 'o'));
  openTemp();
  dos.failCall(CallKind::Write, 1, {platform::AccessDenied, platform::SharingViolation});
  EXPECT_EQ(table.writeText(4, std::string(513, 'n')), failWith(ErrorCode::PermissionDenied));
  ASSERT_TRUE(table.closeChannel(4));
  // None of the old bytes may survive behind the new ones.
  const std::string after = dos.contents(kTemp);
  // The 512 bytes in the buffer are kept after the failure and written by the close. The 513th was
  // not taken when the write failed.
  EXPECT_EQ(after.size(), 512u);
  EXPECT_EQ(after.find('o'), std::string::npos);
}

// Whatever goes wrong while closing, the channel and the handle are free afterwards and the error
// is reported once. The caller gets no second try at the held bytes.
TEST_F(ChannelWriting, FailuresWhileClosingFreeTheChannel) {
  struct Case {
    const char* what;
    CallKind kind;
    DosFailure failure;
    ErrorCode expected;
  };
  const Case cases[] = {
      {"write-out refused",
       CallKind::Write,
       {platform::AccessDenied, platform::AccessDenied},
       ErrorCode::PathFileAccessError},
      {"write-out locked",
       CallKind::Write,
       {platform::AccessDenied, platform::LockViolation},
       ErrorCode::PermissionDenied},
      {"write-out, drive not ready", CallKind::Write,
       FakeDos::criticalError(platform::DriveNotReady), ErrorCode::DiskNotReady},
      {"close refused",
       CallKind::Close,
       {platform::AccessDenied, platform::AccessDenied},
       ErrorCode::PathFileAccessError},
      {"close, sharing",
       CallKind::Close,
       {platform::AccessDenied, platform::SharingViolation},
       ErrorCode::PermissionDenied},
      {"close, write fault", CallKind::Close, FakeDos::criticalError(platform::WriteFault),
       ErrorCode::DeviceFault},
      {"close, unknown medium", CallKind::Close, FakeDos::criticalError(platform::UnknownMedium),
       ErrorCode::DiskMediaError},
  };
  for (const Case& c : cases) {
    for (OpenMode mode : {OpenMode::Output, OpenMode::Input}) {
      // An input channel has nothing to write out, so the rows with a failing write apply to
      // output only.
      if (mode == OpenMode::Input && c.kind == CallKind::Write) continue;
      SCOPED_TRACE(testing::Message() << c.what << " mode " << static_cast<int>(mode));
      FakeDos caseDos;
      ChannelTable caseTable{caseDos};
      // The file has to exist for the input mode, which does not create one.
      caseDos.addFile(kTemp, "");
      ASSERT_TRUE(caseTable.openChannel(kTemp, 4, mode));
      if (mode == OpenMode::Output) {
        ASSERT_TRUE(caseTable.writeText(4, "held"));
      }
      // The count covers the whole life of the platform, so one more than the calls so far means
      // the next one, made by the close below.
      caseDos.failCall(c.kind, caseDos.callCount(c.kind) + 1, c.failure);
      EXPECT_EQ(caseTable.closeChannel(4), failWith(c.expected));
      EXPECT_FALSE(caseTable.isOpen(4));
      EXPECT_EQ(caseDos.openHandleCount(), 0u);
      const std::size_t callsAfterClose = caseDos.calls().size();
      // A second close succeeds without any platform call, so the handle is not closed twice.
      EXPECT_TRUE(caseTable.closeChannel(4));
      EXPECT_TRUE(caseTable.closeAllChannels());
      EXPECT_EQ(caseDos.calls().size(), callsAfterClose);
    }
  }
}

TEST_F(ChannelWriting, CloseAllGoesOnPastAFailureAndAnswersIt) {
  // The console has no platform handle, yet it has to be closed along with the files.
  ASSERT_TRUE(table.openChannel("CONS:", 10, OpenMode::Output));
  ASSERT_TRUE(table.openChannel("a.tmp", 1, OpenMode::Output));
  ASSERT_TRUE(table.openChannel("b.tmp", 4, OpenMode::Output));
  ASSERT_TRUE(table.writeText(1, "aaa"));
  ASSERT_TRUE(table.writeText(4, "bbb"));
  // Whichever closes first fails its cut.
  dos.failCall(CallKind::Write, 1, {platform::AccessDenied, platform::LockViolation});
  EXPECT_EQ(table.closeAllChannels(), failWith(ErrorCode::PermissionDenied));
  for (Channel channel : {1, 4, 10}) EXPECT_FALSE(table.isOpen(channel));
  EXPECT_EQ(dos.openHandleCount(), 0u);
  const std::string a = dos.contents("C:\\BBS\\A.TMP");
  const std::string b = dos.contents("C:\\BBS\\B.TMP");
  // The channel whose cut failed leaves an empty file, and the other one is written in full. Which
  // is which depends on the order of closing, which is left open here.
  EXPECT_TRUE((a == "" && b == "bbb") || (a == "aaa" && b == "")) << a << "|" << b;
}

TEST_F(ChannelWriting, CloseAllAnswersTheFirstOfSeveralFailures) {
  ASSERT_TRUE(table.openChannel("a.tmp", 1, OpenMode::Output));
  ASSERT_TRUE(table.openChannel("b.tmp", 4, OpenMode::Output));
  ASSERT_TRUE(table.writeText(1, "aaa"));
  ASSERT_TRUE(table.writeText(4, "bbb"));
  // The first channel closed fails its cut; the second its block.
  dos.failCall(CallKind::Write, 1, {platform::AccessDenied, platform::AccessDenied});
  // The first channel stops after its failed cut, write 1. The second makes its cut as write 2 and
  // its block as write 3, which fails with a different code.
  dos.failCall(CallKind::Write, 3, {platform::AccessDenied, platform::LockViolation});
  EXPECT_EQ(table.closeAllChannels(), failWith(ErrorCode::PathFileAccessError));
  // A fourth write would mean that the first channel had tried its block in spite of the failed
  // cut.
  EXPECT_EQ(dos.callCount(CallKind::Write), 3u);
  EXPECT_EQ(dos.openHandleCount(), 0u);
}

// A number that is not open and a channel open for input get different codes. Even an empty line
// is refused on an input channel, and the refused writes do not disturb its reading.
TEST_F(ChannelWriting, MisuseAndChannelsNotOpen) {
  dos.addFile("C:\\BBS\\FILES.DIR", "x\r\n");
  ASSERT_TRUE(table.openChannel("files.dir", 1, OpenMode::Input));
  EXPECT_EQ(table.writeText(2, "x"), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.writeLine(2, "x"), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.writeText(0, "x"), failWith(ErrorCode::BadFileNameOrNumber));
  EXPECT_EQ(table.writeText(1, "x"), failWith(ErrorCode::BadFileMode));
  EXPECT_EQ(table.writeLine(1, ""), failWith(ErrorCode::BadFileMode));
  EXPECT_EQ(table.readLine(1), "x");
}

// Writing lines in runs (writeRun) against writing each alone (writeLine),
// the 512-byte rule itself: under every disk capacity up to the lines'
// size, and with every platform write of the runs failing in turn, the
// same line's write fails with the same code, and the file holds the same
// bytes then and once the channels are closed.
namespace runs {

// One call of the writer: lines of these lengths, written at once or, for
// a single line of any length, alone.
struct Call {
  // Counted without the line ends: a length of 60 puts 62 bytes into the file.
  std::vector<std::size_t> lengths;
  // When false, lengths has to hold exactly one entry, because inRuns() then writes a single line.
  bool run = true;
};

struct Case {
  const char* what;
  std::vector<Call> calls;
};

// How a writing ends.
struct Outcome {
  // Counted from 0 over the lines of all calls; empty when all of them were written.
  std::optional<std::size_t> failedLine;
  std::optional<ErrorCode> code;
  std::string atFailure;  // the file's bytes right after the failure
  // Tells a full disk, which closes the channel, from other write errors, which do not.
  bool openAfter = true;
  // The error of the final close. Bytes still held may fail there even if no line failed before.
  std::optional<ErrorCode> closeCode;
  std::string afterClose;
  // Compares all the members at once, so the two ways of writing have to agree in the failing
  // line, the codes and the bytes.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

// Prints sizes instead of the contents, which can run to several thousand bytes.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "line " << (o.failedLine ? std::to_string(*o.failedLine) : "-") << " code "
      << (o.code ? static_cast<int>(*o.code) : 0) << ", " << o.atFailure.size() << " bytes then, "
      << (o.openAfter ? "open" : "closed") << ", " << o.afterClose.size() << " at the close (code "
      << (o.closeCode ? static_cast<int>(*o.closeCode) : 0) << ")";
}

// Each line is one letter repeated, with the first in upper case, so lost, doubled or shifted
// bytes show in the contents. An empty line has no first byte to change.
std::string lineText(std::size_t index, std::size_t length) {
  std::string text(length, static_cast<char>('a' + index % 26));
  if (length > 0) text[0] = static_cast<char>('A' + index % 26);
  return text;
}

// The lines of the calls, each with its text.
std::vector<std::string> linesOf(const Case& c) {
  // The numbering runs on across the calls, so both ways of writing use the same texts and the
  // same line numbers.
  std::vector<std::string> lines;
  for (const Call& call : c.calls)
    for (std::size_t length : call.lengths) lines.push_back(lineText(lines.size(), length));
  return lines;
}

// A temporary file with old bytes, which the first write-out cuts away, on
// a disk of this capacity, the nth write failing.
struct Writer {
  Writer(std::optional<std::size_t> capacity, std::optional<std::size_t> failingWrite) {
    dos.addFile(kTemp, "old bytes");
    if (capacity) dos.setCapacity('C', *capacity);
    // Set before the open, which writes nothing, so the count begins with the first write-out: 1
    // is the cut, 2 the first block.
    if (failingWrite)
      dos.failCall(CallKind::Write, *failingWrite,
                   {platform::AccessDenied, platform::AccessDenied});
    // An ASSERT cannot be used in a constructor, since it returns from the function.
    EXPECT_TRUE(table.openChannel(kTemp, 4, OpenMode::Output));
  }
  // The contents and the open state are taken before closed() closes the channels, because the
  // close may write more bytes or make a cut that failed earlier.
  Outcome failed(std::size_t line, ErrorCode code) {
    return closed({line, code, dos.contents(kTemp), table.isOpen(4), {}, {}});
  }
  // How the writing ended, once every channel is closed; its calls.
  Outcome finish(std::optional<Outcome> failure, std::vector<fake::Call>* calls) {
    // A failure has already been closed by failed() and is passed on as it is. Otherwise the
    // channels are closed here, with the bytes from before the close kept in atFailure.
    const Outcome out =
        failure ? *failure
                : closed({std::nullopt, std::nullopt, dos.contents(kTemp), true, {}, {}});
    // Copied after the closing, so the write-outs made by the close are in the list too.
    if (calls) *calls = dos.calls();
    return out;
  }
  FakeDos dos;
  ChannelTable table{dos};

 private:
  Outcome closed(Outcome out) {
    // Closing may fail as well, when held bytes do not fit. The contents are read afterwards in
    // either case.
    if (auto close = table.closeAllChannels(); !close) out.closeCode = close.error();
    out.afterClose = dos.contents(kTemp);
    return out;
  }
};

// The reference to compare with: one writeLine for each line, stopping at the first failure.
Outcome eachAlone(const Case& c, std::optional<std::size_t> capacity,
                  std::optional<std::size_t> failingWrite,
                  std::vector<fake::Call>* calls = nullptr) {
  Writer w(capacity, failingWrite);
  const std::vector<std::string> lines = linesOf(c);
  std::optional<Outcome> failure;
  for (std::size_t i = 0; i < lines.size() && !failure; ++i) {
    if (auto written = w.table.writeLine(4, lines[i]); !written)
      failure = w.failed(i, written.error());
  }
  return w.finish(failure, calls);
}

// The same lines with runs handed to writeRun. Its error gives a byte position within the run,
// which has to be turned back into a line number before the two outcomes can be compared.
Outcome inRuns(const Case& c, std::optional<std::size_t> capacity,
               std::optional<std::size_t> failingWrite, std::vector<fake::Call>* calls = nullptr) {
  Writer w(capacity, failingWrite);
  const std::vector<std::string> lines = linesOf(c);
  std::size_t line = 0;
  std::optional<Outcome> failure;
  for (auto call = c.calls.begin(); call != c.calls.end() && !failure; ++call) {
    // Long lines take this way: writeLine accepts any length, while the runs here keep to
    // kLongestRunLine.
    if (!call->run) {
      if (auto written = w.table.writeLine(4, lines[line]); !written)
        failure = w.failed(line, written.error());
      ++line;
      continue;
    }
    std::string bytes;
    std::vector<std::size_t> ends;
    for (std::size_t i = 0; i < call->lengths.size(); ++i) {
      bytes += lines[line + i] + "\r\n";
      // Each entry is the position just past a line's end. Two lines of 60 give 62 and 124: a
      // failure at byte 61 belongs to the first, at byte 62 to the second. upper_bound looks for
      // the first end beyond the failing byte and so gives just that.
      ends.push_back(bytes.size());
    }
    auto written = w.table.writeRun(
        4, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The line whose write call fails holds the byte the run answers.
    if (!written)
      failure =
          w.failed(line + static_cast<std::size_t>(
                              std::ranges::upper_bound(ends, written.error().at) - ends.begin()),
                   written.error().code);
    // Moves on by the whole run. After a failure the value is no longer used, since the loop ends.
    line += call->lengths.size();
  }
  return w.finish(failure, calls);
}

// The vector takes the count first, the opposite of the order here.
std::vector<std::size_t> repeat(std::size_t length, std::size_t count) {
  return std::vector<std::size_t>(count, length);
}

// The cases aim at the edges of the 512-byte buffer. Three lines of 100 take 306 bytes, and a line
// of 204 takes 206 more, which fills it exactly. A line of 510 fills it alone. After 100 held
// bytes, 411 characters and a CR take the other 412 places, so the LF is the first byte beyond.
std::vector<Case> cases() {
  std::vector<std::size_t> everyLength;
  for (std::size_t n = 0; n <= 130; ++n) everyLength.push_back(n);
  return {
      {"lines of 60 in one run", {{repeat(60, 40)}}},
      {"lines of every length to 130, in runs of seven",
       [&] {
         std::vector<Call> calls;
         // 131 lengths in steps of seven leave a last run of five, which is why the end is
         // limited.
         for (std::size_t i = 0; i < everyLength.size(); i += 7)
           calls.push_back({std::vector<std::size_t>(
               everyLength.begin() + static_cast<std::ptrdiff_t>(i),
               everyLength.begin() +
                   static_cast<std::ptrdiff_t>(std::min(i + 7, everyLength.size())))});
         return calls;
       }()},
      {"a run that fits the buffer, then one that fills it exactly, then more",
       {{repeat(100, 3)}, {{204}}, {repeat(30, 50)}}},
      {"a line alone fills the buffer; a run starts at a full buffer",
       {{{510}, false}, {repeat(40, 30)}}},
      // 100 bytes held, then a line whose CR is the buffer's last byte: its
      // LF is the run's first byte past the buffer.
      {"a run's line end split by the full buffer, bytes held before", {{{98}}, {{411, 20}}}},
      {"the longest lines a run takes", {{repeat(kLongestRunLine, 9)}}},
      {"long lines alone between runs: their remainders go straight to the file",
       {{repeat(50, 13)},
        {{600}, false},
        {repeat(70, 20)},
        {{1500}, false},
        {{510}, false},
        {repeat(45, 11)},
        {{3000}, false},
        {{kLongestRunLine + 1}, false},
        {repeat(20, 30)}}},
      {"lines of one byte with their ends", {{repeat(1, 700)}}},
      {"empty lines", {{repeat(0, 600)}}},
  };
}

}  // namespace runs

TEST_F(ChannelWriting, RunsOfLinesWriteAndFailAsEachLineAlone) {
  for (const runs::Case& c : runs::cases()) {
    SCOPED_TRACE(c.what);
    const runs::Outcome whole = runs::eachAlone(c, std::nullopt, std::nullopt);
    // The unhindered writing has to succeed first, because its final size sets how far the
    // capacities go.
    ASSERT_FALSE(whole.failedLine);
    EXPECT_EQ(runs::inRuns(c, std::nullopt, std::nullopt), whole);
    // Every capacity, the old bytes included, from none to all of it.
    for (std::size_t capacity = 0; capacity <= whole.afterClose.size() + 10; ++capacity) {
      SCOPED_TRACE(testing::Message() << "capacity " << capacity);
      // For 40 lines of 60 characters the file has 2480 bytes, so the capacities run from 0 to
      // 2490, each with new writers for both ways. The last ten leave more room than the lines
      // need.
      const runs::Outcome alone = runs::eachAlone(c, capacity, std::nullopt);
      // Stops at the first difference, since one mistake would otherwise be reported for a great
      // many capacities.
      ASSERT_EQ(runs::inRuns(c, capacity, std::nullopt), alone);
    }
  }
}

// A write that fails with an error rather than short is one of fewer and
// larger writes: it fails the line that the write-out of its first block
// would have failed, and the file holds at the close what it would have.
TEST_F(ChannelWriting, AFailingWriteOfARunFailsTheLineOfItsFirstWriteOut) {
  // Where each platform write begins in the file, and whether it is the cut.
  auto starts = [](const std::vector<fake::Call>& calls) {
    std::vector<std::pair<std::size_t, bool>> out;
    std::size_t offset = 0;
    for (const fake::Call& call : calls) {
      if (call.kind != CallKind::Write) continue;
      // The cut and the first block both begin at offset 0, so the flag is needed to tell them
      // apart.
      out.emplace_back(offset, call.bytes == 0);
      // Advances by the bytes that were really taken. The cut takes none, so the block after it
      // starts at the same place.
      offset += call.done;
    }
    return out;
  };
  for (const runs::Case& c : runs::cases()) {
    SCOPED_TRACE(c.what);
    std::vector<fake::Call> runCalls, aloneCalls;
    (void)runs::inRuns(c, std::nullopt, std::nullopt, &runCalls);
    (void)runs::eachAlone(c, std::nullopt, std::nullopt, &aloneCalls);
    // Both lists come from writings without a failure, so they show where the writes fall
    // normally, including the last ones made by the close.
    const auto runWrites = starts(runCalls);
    const auto aloneWrites = starts(aloneCalls);
    // A run may join several blocks into one write but must not split any, so it can never need
    // more writes than the single lines.
    ASSERT_LE(runWrites.size(), aloneWrites.size());
    for (std::size_t nth = 1; nth <= runWrites.size(); ++nth) {
      SCOPED_TRACE(testing::Message() << "write " << nth << " of " << runWrites.size());
      // The write-out of the same block, or the cut, when each line is
      // written alone.
      const auto same = std::ranges::find(aloneWrites, runWrites[nth - 1]);
      // A larger write has to begin where one of the single blocks begins. If it does not, no
      // failure of the other way of writing corresponds to it.
      ASSERT_NE(same, aloneWrites.end());
      // Positions count from 0 but failCall counts from 1. For lines of 60 written alone, the
      // block at offset 512 is at index 2, behind the cut and the first block, and so is the third
      // write.
      const auto aloneNth = static_cast<std::size_t>(same - aloneWrites.begin()) + 1;
      // The two failures have different numbers but hit the same place in the file, so the
      // outcomes have to be equal in full.
      EXPECT_EQ(runs::inRuns(c, std::nullopt, nth), runs::eachAlone(c, std::nullopt, aloneNth));
    }
  }
}

// The console shares the write functions with the files but has no buffer: text is visible as soon
// as the call returns, which a progress display with backspaces depends on.
TEST_F(ChannelWriting, ConsoleBytesGoOutAtOnceAndUnchanged) {
  ASSERT_TRUE(table.openChannel("CONS:", 10, OpenMode::Output));
  ASSERT_TRUE(table.writeText(10, "Working |"));
  EXPECT_EQ(dos.console(), "Working |");
  ASSERT_TRUE(table.writeText(10, "\b/"));
  EXPECT_EQ(dos.console(), "Working |\b/");
  ASSERT_TRUE(table.writeLine(10, ""));
  ASSERT_TRUE(table.writeLine(10, std::string("\x1A\x00z", 3)));
  // More than a file's block of 512 and more than the record's width of 255. The bytes come out in
  // one piece, with no line end put in between.
  ASSERT_TRUE(table.writeText(10, std::string(600, 'c')));
  const std::string expected =
      "Working |\b/\r\n" + std::string("\x1A\x00z\r\n", 5) + std::string(600, 'c');
  EXPECT_EQ(dos.console(), expected);
  // Console output does not pass through the recorded file calls, so there is nothing to count
  // here, before or after the close.
  EXPECT_TRUE(dos.calls().empty());
  EXPECT_TRUE(table.closeChannel(10));
  // The close adds nothing, since no bytes were held back.
  EXPECT_EQ(dos.console(), expected);
  EXPECT_TRUE(dos.calls().empty());
}

}  // namespace
}  // namespace queldar::channels
